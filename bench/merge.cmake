# Multi-page TIFF and PDF merges of page lists through libqvxscansdk.
if(TARGET qvxscansdk AND TARGET sanesim)
  add_executable(bench_merge ${CMAKE_CURRENT_LIST_DIR}/bench_merge.cpp)
  target_include_directories(bench_merge PRIVATE ${CMAKE_SOURCE_DIR}/sdk/include)
  target_link_libraries(bench_merge PRIVATE benchmark::benchmark qvxscansdk)
  set_target_properties(bench_merge PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench"
                        BUILD_RPATH "${QVX_STAGE_LIB}")
  add_dependencies(bench_merge qvxscansdk sanesim pdfpack)
endif()
