# Engine 8 (the binding over the stand-in engine), engine 16 with one worker
# and Tesseract called directly, on the same ten A4 pages in one binary.
if(TARGET ZEQOCR AND TARGET frengine AND TARGET ZEQTessOCR)
  pkg_check_modules(BENCH_ENG_TESS REQUIRED IMPORTED_TARGET tesseract lept)
  find_package(OpenMP REQUIRED COMPONENTS CXX)
  add_executable(bench_ocr_engines ${CMAKE_CURRENT_LIST_DIR}/bench_ocr_engines.cpp
    ${CMAKE_SOURCE_DIR}/libs/ocr/tests/ocr_test_util.cpp)
  target_include_directories(bench_ocr_engines PRIVATE ${CMAKE_SOURCE_DIR}/libs/ocr/include
    ${CMAKE_SOURCE_DIR}/libs/ocr/tests)
  target_link_libraries(bench_ocr_engines PRIVATE benchmark::benchmark PkgConfig::BENCH_ENG_TESS OpenMP::OpenMP_CXX
    ${CMAKE_DL_LIBS})
  target_compile_definitions(bench_ocr_engines PRIVATE LAYOUT_PAGES="${CMAKE_SOURCE_DIR}/libs/ocr/tests/layout_pages.py"
    QVX_STAGE_DIR="${QVX_STAGE}")
  set_target_properties(bench_ocr_engines PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  add_dependencies(bench_ocr_engines ZEQOCR frengine ZEQTessOCR OFDPress rasterpdf)
endif()
