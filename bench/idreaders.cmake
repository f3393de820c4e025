# The cheque reader and the zone reader called directly and through the OCR
# library's engine 4; the cheque reader beside Leptonica binarising and
# labelling the same cheque.
if(TARGET chequeread AND TARGET mrzread AND TARGET ZEQOCR AND TARGET micr_testpages AND TARGET mrz_testpages)
  pkg_check_modules(IDR_LEPT REQUIRED IMPORTED_TARGET lept tesseract)
  add_executable(bench_idreaders ${CMAKE_CURRENT_LIST_DIR}/bench_idreaders.cpp)
  target_link_libraries(bench_idreaders PRIVATE benchmark::benchmark micr_testpages mrz_testpages PkgConfig::IDR_LEPT
    ${CMAKE_DL_LIBS})
  target_include_directories(bench_idreaders PRIVATE ${CMAKE_SOURCE_DIR}/libs/ocr/include)
  target_compile_definitions(bench_idreaders PRIVATE STAGE_LIB="${QVX_STAGE_LIB}/")
  set_target_properties(bench_idreaders PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  add_dependencies(bench_idreaders chequeread mrzread ZEQOCR)
endif()
