# Install rules (`cmake --install`) and the Debian package (CPack, scripts/package-deb.sh).
#
# Layout under the prefix:
#   bin/pralix-host, bin/pralix-calibtool         the programs (prefixed: "host" is taken)
#   lib/<multiarch>/pralix/                        every plug-in and driver library, together:
#                                                  Mosaicor loads its siblings beside itself
#   include/pralix/                                the C interfaces
#   lib/python3/dist-packages/pralix/              the Python package (Debian's python3 path)
#   share/pralix/examples/                         the example system folders
#   share/doc/pralix/                              README, docs/, copyright, changelog
#   share/man/man1/                                a page for each program
# Only relative destinations: the tree can be unpacked anywhere and still finds its libraries.

if(WIN32)
  return()  # the Windows deliverable is the zip of scripts/package-windows.sh
endif()

# The plug-in folder is under lib/<multiarch>/ for every prefix (also /usr/local), so that the
# path from bin/ to it is the same wherever the tree lands.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CMAKE_INSTALL_LIBDIR)
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH "Object code libraries (lib)")
endif()
include(GNUInstallDirs)

set(PRALIX_PLUGIN_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/pralix")
set(PRALIX_DOC_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/doc/pralix")
set(PRALIX_EXAMPLES_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/pralix/examples")

# Where the installed programs look for the libraries, relative to their own folder.
file(RELATIVE_PATH PRALIX_PLUGIN_DIR_FROM_BIN
     "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${PRALIX_PLUGIN_INSTALL_DIR}")
if(TARGET host_core)
  target_compile_definitions(host_core PRIVATE
    PRALIX_PLUGIN_DIR_FROM_BIN="${PRALIX_PLUGIN_DIR_FROM_BIN}")
endif()

set(plugins Mosaicor PralixImageFilter PralixResample PralixCalib SimCam)
if(TARGET GenICamDriver)
  list(APPEND plugins GenICamDriver)
endif()
install(TARGETS ${plugins} LIBRARY DESTINATION ${PRALIX_PLUGIN_INSTALL_DIR} COMPONENT runtime)

# calibtool links PralixCalib.so; in the installed tree it finds it through its own folder.
set_target_properties(calibtool PROPERTIES INSTALL_RPATH "$ORIGIN/${PRALIX_PLUGIN_DIR_FROM_BIN}")
install(TARGETS host calibtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  foreach(program host calibtool)
    file(RENAME \"\${bin}/\${program}\" \"\${bin}/pralix-\${program}\")
  endforeach()" COMPONENT runtime)

# The Python package, with a layout file that finds the plug-in folder from the package's own
# folder: the same relative path under any prefix, also in an unpacked copy of the package.
if(TARGET pralix_python)
  set(PRALIX_PYTHON_INSTALL_DIR lib/python3/dist-packages/pralix)
  set(files)
  foreach(file ${PRALIX_PYTHON_SOURCES})
    list(APPEND files python/pralix/${file})
  endforeach()
  set(layout ${CMAKE_BINARY_DIR}/packaging/python/_layout.py)
  pralix_layout(${layout} /prefix/${PRALIX_PYTHON_INSTALL_DIR} /prefix/${PRALIX_PLUGIN_INSTALL_DIR})
  install(FILES ${files} ${layout} DESTINATION ${PRALIX_PYTHON_INSTALL_DIR} COMPONENT runtime)
endif()

install(FILES interfaces/calib.h interfaces/camera_driver.h interfaces/image_filter.h
              interfaces/resampler.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pralix COMPONENT runtime)

# genicam/run.sh runs the build tree's host against camera simulators: not part of the install.
install(DIRECTORY examples/ DESTINATION ${PRALIX_EXAMPLES_INSTALL_DIR} COMPONENT runtime
        PATTERN "run.sh" EXCLUDE)

# Man pages and the changelog compressed as Debian wants them (gzip -9n: no name, no time).
find_program(PRALIX_GZIP gzip REQUIRED)
set(compressed)
function(pralix_gzip source out)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND ${PRALIX_GZIP} -9nc ${source} > ${out}
    DEPENDS ${source} VERBATIM)
  set(compressed ${compressed} ${out} PARENT_SCOPE)
endfunction()
foreach(page pralix-host.1 pralix-calibtool.1)
  set(out ${CMAKE_BINARY_DIR}/packaging/${page}.gz)
  pralix_gzip(${PROJECT_SOURCE_DIR}/packaging/man/${page} ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endforeach()
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
pralix_gzip(${PROJECT_SOURCE_DIR}/packaging/deb/changelog ${changelog})
add_custom_target(pralix_compressed_docs ALL DEPENDS ${compressed})

install(FILES README.md ${changelog} packaging/deb/copyright
        DESTINATION ${PRALIX_DOC_INSTALL_DIR} COMPONENT runtime)
install(DIRECTORY docs/ DESTINATION ${PRALIX_DOC_INSTALL_DIR}/docs COMPONENT runtime)

# The Debian package: scripts/package-deb.sh runs cpack in the release build.
set(CPACK_PACKAGE_NAME pralix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Pralix")
set(CPACK_PACKAGE_CONTACT "Pralix developers <pralix@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "virtual scanner camera assembled from several cameras")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# calibtool's PralixCalib.so is ours, in the private plug-in folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The Python package needs Debian's python3 with NumPy; the plug-ins do not, so they are
# recommended (apt installs recommendations by default). Its byte code is made at installation
# and removed before removal, as for Debian's Python packages.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-numpy")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-matplotlib")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/deb/postinst;${PROJECT_SOURCE_DIR}/packaging/deb/prerm")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE PRALIX_DEB_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT PRALIX_DEB_ARCH)
  set(PRALIX_DEB_ARCH amd64)
endif()
set(CPACK_DEBIAN_FILE_NAME "pralix_${PROJECT_VERSION}_${PRALIX_DEB_ARCH}.deb")
# The long description (CPack puts the summary above it as the synopsis line and indents each
# line); an empty line is written as ".".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Camera-driver plug-ins for machine-vision host applications that turn several
ordinary cameras into one virtual line-scan-like scanner camera: Mosaicor loads
the real camera driver, passes its cameras through and adds scanner cameras
whose image is assembled, scan after scan, from the member cameras' images,
each flat-field corrected (PralixImageFilter) and rectified through a camera
calibration (PralixResample, PralixCalib).
.
The package holds the plug-in libraries, a simulated camera driver (SimCam),
a GenICam driver for GigE Vision and USB3 Vision cameras, the command-line
host pralix-host, the calibration tool pralix-calibtool, the Python package
pralix (grabbing into NumPy arrays, the filter, resampler and calibration as
array functions) and example system folders, among them a demo that runs
without cameras.")
include(CPack)
