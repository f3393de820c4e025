# Barcode recognition through IL_ZEQBarcodeRecognize with the page step's
# request on A4 300-dpi pages, beside zxing-cpp reading the whole page.
if(TARGET zuvedezo AND TARGET symbread AND EXISTS "${CMAKE_SOURCE_DIR}/barcode/recognize")
  if(NOT TARGET ZXing::ZXing)  # the benchmark fragments share one scope
    find_package(ZXing CONFIG REQUIRED)
  endif()
  add_executable(bench_barcode_pages ${CMAKE_CURRENT_LIST_DIR}/bench_barcode_pages.cpp)
  target_include_directories(bench_barcode_pages PRIVATE ${CMAKE_SOURCE_DIR}/barcode/recognize
    ${CMAKE_SOURCE_DIR}/barcode/detect ${CMAKE_SOURCE_DIR}/barcode/common ${CMAKE_SOURCE_DIR}/libs/symbread/include)
  target_compile_definitions(bench_barcode_pages PRIVATE QVX_STAGE_DIR="${QVX_STAGE}")
  target_link_libraries(bench_barcode_pages PRIVATE zuvedezo zcommon benchmark::benchmark ZXing::ZXing)
  set_target_properties(bench_barcode_pages PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  add_dependencies(bench_barcode_pages symbread qvx_engine_zbar qvx_engine_zxing qvx_engine_ravizizxing)
endif()
