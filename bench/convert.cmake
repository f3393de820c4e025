# Conversion and resampling of an A4 300-dpi page, beside Leptonica doing the same.
if(TARGET zuvedezo)
  pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
  add_executable(bench_convert ${CMAKE_CURRENT_LIST_DIR}/bench_convert.cpp)
  target_link_libraries(bench_convert PRIVATE zuvedezo benchmark::benchmark PkgConfig::LEPT)
  set_target_properties(bench_convert PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
