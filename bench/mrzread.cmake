# The zone reader on passport, ID card and A4 pages at 300 dpi, beside
# Tesseract reading the same zone cropped; misread rates and memory per call.
if(TARGET mrzread AND TARGET mrz_testpages)
  pkg_check_modules(MRZ_TESS REQUIRED IMPORTED_TARGET tesseract lept)
  set(MRZ_BENCH_TESTS ${CMAKE_SOURCE_DIR}/libs/idreaders/mrz/tests)
  add_executable(bench_mrzread ${CMAKE_CURRENT_LIST_DIR}/bench_mrzread.cpp
    ${MRZ_BENCH_TESTS}/mrz_road_table.cpp ${MRZ_BENCH_TESTS}/mrz_test_util.cpp)
  target_link_libraries(bench_mrzread PRIVATE benchmark::benchmark mrz_testpages PkgConfig::MRZ_TESS Threads::Threads
    ${CMAKE_DL_LIBS})
  target_compile_definitions(bench_mrzread PRIVATE MRZREAD_LIB="$<TARGET_FILE:mrzread>"
    MRZ_CHECKER="${MRZ_BENCH_TESTS}/mrz_check.py")
  target_include_directories(bench_mrzread PRIVATE ${MRZ_BENCH_TESTS} ${CMAKE_SOURCE_DIR}/libs/ocr/include)
  # The counting operator new must serve the dlopened library too.
  set_target_properties(bench_mrzread PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench" ENABLE_EXPORTS ON)
  add_dependencies(bench_mrzread mrzread ZEQOCR)
endif()
