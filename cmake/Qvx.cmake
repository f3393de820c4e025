# Helpers shared by every component.
#
# The build stages a tree shaped like the installed one under ${QVX_STAGE}:
#   bin/                programs and their INI files
#   scansdk/lib/        shared libraries and engine plug-ins
#   scansdk/lib/ocr/    the OCR binding
#   scansdk/resource/   resources
# Programs and libraries find each other there exactly as when installed.

set(QVX_STAGE "${CMAKE_BINARY_DIR}/stage" CACHE INTERNAL "")
set(QVX_STAGE_BIN "${QVX_STAGE}/bin" CACHE INTERNAL "")
set(QVX_STAGE_LIB "${QVX_STAGE}/scansdk/lib" CACHE INTERNAL "")
set(QVX_STAGE_OCR "${QVX_STAGE}/scansdk/lib/ocr" CACHE INTERNAL "")
set(QVX_STAGE_RES "${QVX_STAGE}/scansdk/resource" CACHE INTERNAL "")
file(MAKE_DIRECTORY ${QVX_STAGE_BIN} ${QVX_STAGE_LIB} ${QVX_STAGE_OCR} ${QVX_STAGE_RES})

# qvx_shared_library(<target> [OCR] [MAP <export map>] [SONAME_VERSION <n>] [NAME <output name>])
# Puts the library into scansdk/lib (or scansdk/lib/ocr), with an export map that
# decides what is visible, and a run path of its own folder.
# The target reads its test switches from the environment (QVX_TEST_HOOKS).
function(qvx_test_hooks target)
  if(QVX_TEST_HOOKS)
    target_compile_definitions(${target} PRIVATE QVX_TEST_HOOKS=1)
  endif()
endfunction()

function(qvx_shared_library target)
  cmake_parse_arguments(A "OCR;NO_PREFIX" "MAP;SONAME_VERSION;NAME;SUFFIX;DEST" "" ${ARGN})
  set(dest "${QVX_STAGE_LIB}")
  if(A_OCR)
    set(dest "${QVX_STAGE_OCR}")
  endif()
  if(A_DEST)
    set(dest "${A_DEST}")
  endif()
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${dest}"
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN:$ORIGIN/.."
  )
  if(A_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${A_NAME}")
  endif()
  if(A_NO_PREFIX)
    set_target_properties(${target} PROPERTIES PREFIX "")
  endif()
  if(A_SUFFIX)
    set_target_properties(${target} PROPERTIES SUFFIX "${A_SUFFIX}")
  endif()
  if(A_SONAME_VERSION)
    set_target_properties(${target} PROPERTIES VERSION ${A_SONAME_VERSION} SOVERSION ${A_SONAME_VERSION})
  endif()
  if(A_MAP)
    target_link_options(${target} PRIVATE "-Wl,--version-script=${A_MAP}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${A_MAP}")
  endif()
  # Calls inside the library bind to its own copies (several builds of the
  # image library may live in one process).
  target_link_options(${target} PRIVATE "-Wl,-Bsymbolic" "-Wl,--no-undefined")
endfunction()

# qvx_program(<target>): puts the program into bin/ with a run path to scansdk/lib.
function(qvx_program target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${QVX_STAGE_BIN}"
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN/../scansdk/lib"
  )
endfunction()

# qvx_stage_file(<source> <destination folder>): copies a file into the stage on every build.
function(qvx_stage_file src destdir)
  get_filename_component(name "${src}" NAME)
  string(MAKE_C_IDENTIFIER "stage_${destdir}_${name}" tgt)
  string(MD5 h "${destdir}/${name}")
  string(SUBSTRING "${h}" 0 8 h)
  add_custom_command(OUTPUT "${destdir}/${name}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${destdir}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${src}" "${destdir}/${name}"
    DEPENDS "${src}" VERBATIM)
  add_custom_target(stage_${name}_${h} ALL DEPENDS "${destdir}/${name}")
endfunction()

set(QVX_TEST_OPT "-O0" CACHE STRING "Optimisation of the test programs' own sources")

# qvx_gtest(<name> SOURCES ... LIBS ... [TIMEOUT s] [LABELS ...] [ENV ...] [RESOURCE_LOCK ...])
# One test program; every test in it becomes a CTest test with a timeout.
function(qvx_gtest name)
  if(NOT QVX_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;DEPENDS;RESOURCE_LOCK" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${A_LIBS})
  # The test's own code only drives the libraries under test, which keep the
  # build's optimisation; unoptimised it compiles in half the time.
  target_compile_options(${name} PRIVATE ${QVX_TEST_OPT})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/testing)
  target_compile_definitions(${name} PRIVATE
    QVX_STAGE_DIR="${QVX_STAGE}"
    QVX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QVX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests"
    BUILD_RPATH "${QVX_STAGE_LIB}")
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  set(env "QVX_STAGE_DIR=${QVX_STAGE}" ${A_ENV})
  # Discovered tests cannot carry several ENVIRONMENT entries, so the program
  # runs (and is listed) through env with the variables set.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${env}")
  set(props TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  # Tests that share a machine-wide file (such as /tmp/ktzsdk_debug) name one lock.
  if(A_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${A_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}/tests"
    PROPERTIES ${props})
endfunction()

# qvx_test_helper(<target> <sources...>): helper sources that several test
# programs share, compiled once as an archive they link.
function(qvx_test_helper target)
  if(NOT QVX_TESTS)
    return()
  endif()
  add_library(${target} STATIC ${ARGN})
  target_link_libraries(${target} PUBLIC GTest::gtest)
  target_compile_definitions(${target} PRIVATE QVX_STAGE_DIR="${QVX_STAGE}")
  target_compile_options(${target} PRIVATE ${QVX_TEST_OPT})
endfunction()

# qvx_qt_translations(<target> <ts files...>): compiles each StringTable_<locale>.ts
# with lrelease and adds it to the target's resources as :/qm/StringTable_<locale>.
function(qvx_qt_translations target)
  find_program(QVX_LRELEASE NAMES lrelease lrelease-qt5 PATHS /usr/lib/qt5/bin REQUIRED)
  set(qm_files)
  set(entries)
  foreach(ts IN LISTS ARGN)
    get_filename_component(base "${ts}" NAME_WE)
    set(qm "${CMAKE_CURRENT_BINARY_DIR}/${base}.qm")
    add_custom_command(OUTPUT "${qm}"
      COMMAND ${QVX_LRELEASE} -silent "${ts}" -qm "${qm}"
      DEPENDS "${ts}" VERBATIM)
    list(APPEND qm_files "${qm}")
    string(APPEND entries "    <file alias=\"${base}\">${base}.qm</file>\n")
  endforeach()
  set(qrc "${CMAKE_CURRENT_BINARY_DIR}/${target}_qm.qrc")
  file(WRITE "${qrc}" "<RCC>\n  <qresource prefix=\"/qm\">\n${entries}  </qresource>\n</RCC>\n")
  set_source_files_properties("${qrc}" PROPERTIES OBJECT_DEPENDS "${qm_files}")
  target_sources(${target} PRIVATE "${qrc}" ${qm_files})
endfunction()
