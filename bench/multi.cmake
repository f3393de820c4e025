# Batches on several multi-device handles at once through libqvxscansdk on the
# simulated scanner.
if(TARGET qvxscansdk AND TARGET sanesim)
  add_executable(bench_multi ${CMAKE_CURRENT_LIST_DIR}/bench_multi.cpp)
  target_include_directories(bench_multi PRIVATE ${CMAKE_SOURCE_DIR}/sdk/include)
  target_link_libraries(bench_multi PRIVATE benchmark::benchmark qvxscansdk Threads::Threads)
  set_target_properties(bench_multi PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench"
                        BUILD_RPATH "${QVX_STAGE_LIB}")
  add_dependencies(bench_multi qvxscansdk sanesim)
endif()
