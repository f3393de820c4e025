# The whole zone table of the ID-reader road (not a timing): pages drawn by
# ImageMagick once and kept in the build tree.
if(TARGET mrzread AND TARGET mrz_testpages AND TARGET qvxscansdk_core)
  set(MRZ_TABLE_TESTS ${CMAKE_SOURCE_DIR}/libs/idreaders/mrz/tests)
  add_executable(bench_mrztable ${CMAKE_CURRENT_LIST_DIR}/bench_mrztable.cpp
    ${MRZ_TABLE_TESTS}/mrz_road_table.cpp ${MRZ_TABLE_TESTS}/mrz_test_util.cpp)
  target_link_libraries(bench_mrztable PRIVATE mrz_testpages qvxscansdk_core zuvedezo Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(bench_mrztable PRIVATE ${MRZ_TABLE_TESTS} ${CMAKE_SOURCE_DIR}/libs/ocr/include
    ${CMAKE_SOURCE_DIR}/sdk/src/results)
  target_compile_definitions(bench_mrztable PRIVATE MRZREAD_LIB="$<TARGET_FILE:mrzread>"
    MRZ_CHECKER="${MRZ_TABLE_TESTS}/mrz_check.py" MRZ_TABLE_CACHE="${CMAKE_BINARY_DIR}/mrz_table_pages")
  set_target_properties(bench_mrztable PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  add_dependencies(bench_mrztable mrzread ZEQOCR)
endif()
