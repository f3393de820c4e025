# The desktop window on the simulated scanner: start-up of the staged program,
# its idle CPU, page report to listing and to painted cell over a 20-page
# batch, the longest frame gap, and the export through the panel beside the
# SDK's merge called directly.
if(TARGET folivant2_core)
  find_package(Qt5 5.15 REQUIRED COMPONENTS Test Widgets Qml Quick)
  find_package(X11 REQUIRED)
  find_package(GTest REQUIRED)
  set(desk ${CMAKE_SOURCE_DIR}/apps/desktop)
  add_executable(bench_desktop ${CMAKE_CURRENT_LIST_DIR}/bench_desktop.cpp ${desk}/tests/road_harness.cpp
                 ${desk}/resources.qrc ${CMAKE_SOURCE_DIR}/apps/inputtext/tests/x_session.cpp)
  set_target_properties(bench_desktop PROPERTIES AUTOMOC ON AUTORCC ON
                        RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench" BUILD_RPATH "${QVX_STAGE_LIB}")
  qvx_qt_translations(bench_desktop ${desk}/qm/StringTable_en_US.ts)
  target_include_directories(bench_desktop PRIVATE ${desk}/tests ${CMAKE_SOURCE_DIR}/apps/inputtext/tests)
  target_compile_definitions(bench_desktop PRIVATE QVX_STAGE_DIR="${QVX_STAGE}" QVX_BINARY_DIR="${CMAKE_BINARY_DIR}"
                             QVX_ROAD_SCREEN="1280x1024")
  target_link_libraries(bench_desktop PRIVATE benchmark::benchmark folivant2_core GTest::gtest X11::X11
                        Qt5::Test Qt5::Widgets Qt5::Qml Qt5::Quick)
  add_dependencies(bench_desktop folivant2)
endif()
