# Debian packages of the install's four components, from the build as it is:
#   cpack --config build/CPackConfig.cmake -B build/packages
# ulb-tools (the programs, their man pages, completion and identification), libulb2 (the shared
# library, with its shlibs), libulb-dev (header, archive, pkg-config and CMake files, ulb(3)) and
# python3-ulb (the module, and whatever else python/ installs). Each is installed under /usr
# whatever the build's own prefix; dependencies come from dpkg-shlibdeps and between the
# packages; the version is the project's.

set(ulb_packages tools lib dev)
if(ULB_PYTHON)
  list(APPEND ulb_packages python)
endif()
set(ulb_package_tools ulb-tools)
set(ulb_package_lib libulb2)
set(ulb_package_dev libulb-dev)
set(ulb_package_python python3-ulb)

# What Debian asks of every package: its copyright and its changelog in /usr/share/doc/NAME
# (only in the packages: a plain install leaves the prefix's doc directory alone).
# (string(TIMESTAMP) takes SOURCE_DATE_EPOCH where it is set, for a build made again the same.)
set(ulb_maintainer "ULB archive tools maintainers <maintainers@users.noreply.c-seed-3ad7f573.example>")
string(TIMESTAMP ulb_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(component IN LISTS ulb_packages)
  set(ulb_package_name ${ulb_package_${component}})
  set(ulb_doc ${CMAKE_BINARY_DIR}/package-doc/${ulb_package_name})
  configure_file(dist/changelog.in ${ulb_doc}/changelog @ONLY)
  execute_process(COMMAND gzip -9nf ${ulb_doc}/changelog RESULT_VARIABLE ulb_gzip)
  if(NOT ulb_gzip EQUAL 0)
    message(FATAL_ERROR "gzip of ${ulb_doc}/changelog failed")
  endif()
  install(FILES dist/copyright ${ulb_doc}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ulb_package_name}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

install(FILES dist/ulb-tools/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME ulb-tools COMPONENT tools EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ulb)
set(CPACK_PACKAGE_VERSION ${ULB_VERSION})
set(CPACK_PACKAGE_VENDOR "ULB archive tools project")
set(CPACK_PACKAGE_CONTACT "${ulb_maintainer}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${ulb_packages})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ulb-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "tools for ULB archives, the block archives of MS-DOS
ulba makes, lists, tests, extracts and prints ULB archives (entries of
20000-byte blocks, stored, pair-coded or LZW-coded), salvages damaged ones,
finds them in disk images and converts them to and from zip, tar and 7z.
ulbe is the classic extractor, with its fixed command line and listing.

Also file(1)'s magic entry (/usr/share/ulb/ulb.magic), the MIME type
application/x-ulb, a desktop entry that extracts an archive beside it, and
bash completion for ulba.")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libulb2)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# (shlibs are written for any package holding a shared library: libulb2 alone.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# A program built against 2.x runs on any later 2.y: the calls are only ever added to.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# ldconfig runs once for all the packages of an install, by the trigger, and not from the
# package's own scripts, which are there only so that CPack writes none that call it.
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/dist/libulb2/triggers
  ${CMAKE_SOURCE_DIR}/dist/libulb2/postinst ${CMAKE_SOURCE_DIR}/dist/libulb2/postrm)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_LIB_DESCRIPTION "library for reading and writing ULB archives
libulb reads, tests, salvages, extracts and writes ULB archives, the block
archives of MS-DOS, behind one C header, with decoding and coding threads
whose results never depend on their number.

This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libulb-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libulb2 (= ${ULB_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "library for reading and writing ULB archives (development files)
libulb reads, tests, salvages, extracts and writes ULB archives, the block
archives of MS-DOS, behind one C header.

This package holds the header ulb.h, the static library, the pkg-config and
CMake files (find_package(ulb): ulb::ulb and ulb::ulb_static) and ulb(3).")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-ulb)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, libulb2 (>= ${ULB_VERSION})")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python module for ULB archives
The module ulb reads and writes ULB archives, the block archives of MS-DOS,
the way zipfile does zip archives, on the shared library libulb.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/dist/python3-ulb/postinst ${CMAKE_SOURCE_DIR}/dist/python3-ulb/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)

configure_file(cmake/packaging-config.cmake.in ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake COPYONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)
