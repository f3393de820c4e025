# The web-scanning daemon beside minimal libwebsockets servers: page delivery
# of the JSON server, status texts and file fragments of the URL-command
# server, and the idle CPU time of the staged daemon with a client connected.
if(TARGET webktzscand_core)
  find_package(JPEG REQUIRED)
  add_executable(bench_daemon ${CMAKE_CURRENT_LIST_DIR}/bench_daemon.cpp
                 ${CMAKE_SOURCE_DIR}/apps/daemon/tests/daemon_test_util.cpp)
  target_include_directories(bench_daemon PRIVATE ${CMAKE_SOURCE_DIR}/apps/daemon/tests
                             ${CMAKE_SOURCE_DIR}/apps/worker/src)
  target_link_libraries(bench_daemon PRIVATE benchmark::benchmark webktzscand_core JPEG::JPEG)
  target_compile_definitions(bench_daemon PRIVATE QVX_STAGE_DIR="${QVX_STAGE}")
  set_target_properties(bench_daemon PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench"
                        BUILD_RPATH "${QVX_STAGE_LIB}")
  add_dependencies(bench_daemon webktzscand)
endif()
