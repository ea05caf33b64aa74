// Critical sections on a recursive mutex.
#include "critical_section.h"

namespace pralix {

CriticalSection::CriticalSection() = default;
CriticalSection::~CriticalSection() = default;
void CriticalSection::enter() { mutex_.lock(); }
void CriticalSection::leave() { mutex_.unlock(); }
bool CriticalSection::tryEnter() { return mutex_.try_lock(); }

}  // namespace pralix
