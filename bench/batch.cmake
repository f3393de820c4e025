# Scan batches through libqvxscansdk on the simulated scanner beside the
# codec-only cost of the same pages.
if(TARGET qvxscansdk AND TARGET sanesim)
  find_package(JPEG REQUIRED)
  add_executable(bench_batch ${CMAKE_CURRENT_LIST_DIR}/bench_batch.cpp)
  target_include_directories(bench_batch PRIVATE ${CMAKE_SOURCE_DIR}/sdk/include ${CMAKE_SOURCE_DIR}/sdk/tests)
  target_link_libraries(bench_batch PRIVATE benchmark::benchmark qvxscansdk JPEG::JPEG)
  set_target_properties(bench_batch PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench"
                        BUILD_RPATH "${QVX_STAGE_LIB}")
  add_dependencies(bench_batch qvxscansdk sanesim)
  # The passport batch's zone step loads the OCR library and the ID readers from the stage.
  foreach(t ZEQOCR ZEQTessOCR mrzread chequeread)
    if(TARGET ${t})
      add_dependencies(bench_batch ${t})
    endif()
  endforeach()
endif()
