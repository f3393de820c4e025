# The 2-D and 1-D barcode detectors and the candidate-region search on A4
# 300-dpi pages (text and six zint symbols), beside Leptonica's threshold,
# closing and component chain and zbar scanning the same page.
if(TARGET zuvedezo AND EXISTS "${CMAKE_SOURCE_DIR}/barcode/detect")
  pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
  pkg_check_modules(ZBAR REQUIRED IMPORTED_TARGET zbar)
  add_executable(bench_barcode_detect ${CMAKE_CURRENT_LIST_DIR}/bench_barcode_detect.cpp)
  target_include_directories(bench_barcode_detect PRIVATE ${CMAKE_SOURCE_DIR}/barcode/detect)
  target_link_libraries(bench_barcode_detect PRIVATE zuvedezo zcommon benchmark::benchmark PkgConfig::LEPT
    PkgConfig::ZBAR)
  set_target_properties(bench_barcode_detect PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
