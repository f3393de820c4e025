# Deskew, crop, sharpen and rotation of A4 300-dpi pages, beside Leptonica.
if(TARGET zuvedezo)
  pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
  add_executable(bench_processing ${CMAKE_CURRENT_LIST_DIR}/bench_processing.cpp)
  target_include_directories(bench_processing PRIVATE ${CMAKE_SOURCE_DIR}/zuvedezo/tests)
  target_link_libraries(bench_processing PRIVATE zuvedezo benchmark::benchmark PkgConfig::LEPT)
  set_target_properties(bench_processing PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
