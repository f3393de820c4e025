# Template OCR (slot 151 of the staged libqvxscansdk, templates read on every
# call) beside Tesseract's LSTM engine on the same cropped lines.
if(TARGET qvxscansdk AND TARGET tocr_testlines)
  pkg_check_modules(TOCR_TESS REQUIRED IMPORTED_TARGET tesseract lept)
  add_executable(bench_template_ocr ${CMAKE_CURRENT_LIST_DIR}/bench_template_ocr.cpp
    ${CMAKE_SOURCE_DIR}/zuvedezo/tests/tocr/tocr_test_util.cpp)
  target_include_directories(bench_template_ocr PRIVATE ${CMAKE_SOURCE_DIR}/zuvedezo/tests/tocr)
  target_link_libraries(bench_template_ocr PRIVATE qvxscansdk tocr_testlines benchmark::benchmark PkgConfig::TOCR_TESS)
  set_target_properties(bench_template_ocr PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench"
    BUILD_RPATH "${QVX_STAGE_LIB}")
  add_dependencies(bench_template_ocr character_templates qvx_nnengine)
endif()
