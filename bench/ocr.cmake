# Searchable PDF of a 10-page batch through the SDK's merge (libZEQOCR over the
# Tesseract binding) beside Tesseract's own page road in the same binary.
if(TARGET qvxscansdk AND TARGET ZEQOCR AND TARGET ZEQTessOCR)
  pkg_check_modules(BENCH_TESS REQUIRED IMPORTED_TARGET tesseract lept)
  add_executable(bench_ocr ${CMAKE_CURRENT_LIST_DIR}/bench_ocr.cpp)
  target_include_directories(bench_ocr PRIVATE ${CMAKE_SOURCE_DIR}/sdk/include)
  target_link_libraries(bench_ocr PRIVATE benchmark::benchmark qvxscansdk PkgConfig::BENCH_TESS)
  target_compile_definitions(bench_ocr PRIVATE LAYOUT_PAGES="${CMAKE_SOURCE_DIR}/libs/ocr/tests/layout_pages.py")
  set_target_properties(bench_ocr PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench"
                        BUILD_RPATH "${QVX_STAGE_LIB}")
  add_dependencies(bench_ocr qvxscansdk sanesim ZEQOCR ZEQTessOCR OFDPress pdfpack)
endif()
