# Nearest-pixel rotation of A4 300-dpi pages by 3 degrees, beside Leptonica.
if(TARGET zuvedezo)
  pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
  add_executable(bench_rotate_nearest ${CMAKE_CURRENT_LIST_DIR}/bench_rotate_nearest.cpp)
  target_link_libraries(bench_rotate_nearest PRIVATE zuvedezo benchmark::benchmark PkgConfig::LEPT)
  set_target_properties(bench_rotate_nearest PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
