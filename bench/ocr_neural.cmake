# Engine 32 (the neural binding over the rozAZOVA stand-in) on ten A4 pages,
# beside Tesseract called directly in the same binary.
if(TARGET ZEQOCR AND TARGET qvx_nnengine)
  pkg_check_modules(BENCH_NN_TESS REQUIRED IMPORTED_TARGET tesseract lept)
  find_package(OpenMP REQUIRED COMPONENTS CXX)
  add_executable(bench_ocr_neural ${CMAKE_CURRENT_LIST_DIR}/bench_ocr_neural.cpp)
  target_include_directories(bench_ocr_neural PRIVATE ${CMAKE_SOURCE_DIR}/libs/ocr/include)
  target_link_libraries(bench_ocr_neural PRIVATE benchmark::benchmark nnengine_headers PkgConfig::BENCH_NN_TESS
    OpenMP::OpenMP_CXX ${CMAKE_DL_LIBS})
  target_compile_definitions(bench_ocr_neural PRIVATE LAYOUT_PAGES="${CMAKE_SOURCE_DIR}/libs/ocr/tests/layout_pages.py"
    QVX_STAGE_LIB="${QVX_STAGE_LIB}")
  set_target_properties(bench_ocr_neural PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  add_dependencies(bench_ocr_neural ZEQOCR qvx_nnengine OFDPress)
endif()
