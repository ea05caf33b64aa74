// Critical sections on the system's CRITICAL_SECTION.
#include "critical_section.h"

#include <windows.h>

namespace pralix {

namespace {
// Builds each critical section in place inside the raw bytes of section_, which native() views as
// the system's type. The assertion therefore pins its size, 40 bytes with 8-byte pointers and 24
// otherwise.
static_assert(sizeof(CRITICAL_SECTION) == (sizeof(void*) == 8 ? 40 : 24) &&
                  alignof(CRITICAL_SECTION) <= alignof(void*),
              "the storage in critical_section.h fits CRITICAL_SECTION");
CRITICAL_SECTION* native(unsigned char* storage) {
    return reinterpret_cast<CRITICAL_SECTION*>(storage);
}
}  // namespace

CriticalSection::CriticalSection() { InitializeCriticalSection(native(section_)); }
CriticalSection::~CriticalSection() { DeleteCriticalSection(native(section_)); }
void CriticalSection::enter() { EnterCriticalSection(native(section_)); }
void CriticalSection::leave() { LeaveCriticalSection(native(section_)); }
// Returns at once; a thread already inside succeeds again and owes another leave().
bool CriticalSection::tryEnter() { return TryEnterCriticalSection(native(section_)) != 0; }

}  // namespace pralix
