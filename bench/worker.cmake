# The scan worker's post-processing child over 50 raw A4 300-dpi pages with 1
# and 4 workers, beside libjpeg-turbo encoding the same pages, and the whole
# pagetaker on a 50-page batch of the simulated scanner.
if(TARGET pagetaker_core AND TARGET sanesim)
  find_package(JPEG REQUIRED)
  add_executable(bench_worker ${CMAKE_CURRENT_LIST_DIR}/bench_worker.cpp)
  target_link_libraries(bench_worker PRIVATE pagetaker_core benchmark::benchmark JPEG::JPEG)
  target_compile_definitions(bench_worker PRIVATE QVX_STAGE_DIR="${QVX_STAGE}")
  set_target_properties(bench_worker PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  add_dependencies(bench_worker pagetaker sanesim)
endif()
