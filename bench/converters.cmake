# pdfpack merging 100 A4 300-dpi JPEG pages, against reading the same files once.
if(TARGET pdfpack AND TARGET Pdfpack)
  find_package(JPEG REQUIRED)
  add_executable(bench_pdfpack ${CMAKE_CURRENT_LIST_DIR}/bench_pdfpack.cpp)
  target_link_libraries(bench_pdfpack PRIVATE benchmark::benchmark JPEG::JPEG)
  target_compile_definitions(bench_pdfpack PRIVATE QVX_STAGE_DIR="${QVX_STAGE}")
  set_target_properties(bench_pdfpack PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  add_dependencies(bench_pdfpack pdfpack Pdfpack rasterpdf)
endif()
