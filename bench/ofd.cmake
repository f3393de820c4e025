# OFD package export (20 A4 pages with a JPEG each and recognised text lines),
# the font-file manager's counting, and package reading beside libzip and
# pugixml used directly, through the library's own code.
if(TARGET ofdpress_core)
  find_package(JPEG REQUIRED)
  add_executable(bench_ofd ${CMAKE_CURRENT_LIST_DIR}/bench_ofd.cpp
    ${CMAKE_SOURCE_DIR}/libs/ofd/tests/ofd_test_util.cpp)
  target_include_directories(bench_ofd PRIVATE ${CMAKE_SOURCE_DIR}/libs/ofd/tests)
  target_compile_definitions(bench_ofd PRIVATE QVX_STAGE_DIR="${QVX_STAGE}")
  find_package(libzip CONFIG REQUIRED)
  find_package(pugixml CONFIG REQUIRED)
  target_link_libraries(bench_ofd PRIVATE ofdpress_core benchmark::benchmark JPEG::JPEG libzip::zip pugixml::pugixml)
  set_target_properties(bench_ofd PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
