# The recognizer's configuration: parsing the standard recognition document
# beside nlohmann-json parsing the same text, loading the same text again into
# a pooled recognizer, and pooled requests from four threads.
if(TARGET zuvedezo AND EXISTS "${CMAKE_SOURCE_DIR}/barcode/recognize")
  add_executable(bench_barcode_recognize ${CMAKE_CURRENT_LIST_DIR}/bench_barcode_recognize.cpp)
  target_include_directories(bench_barcode_recognize PRIVATE ${CMAKE_SOURCE_DIR}/barcode/detect
    ${CMAKE_SOURCE_DIR}/barcode/recognize ${CMAKE_SOURCE_DIR}/libs/symbread/include)
  target_link_libraries(bench_barcode_recognize PRIVATE zuvedezo zcommon benchmark::benchmark)
  set_target_properties(bench_barcode_recognize PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
