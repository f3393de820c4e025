# Otsu binarisation, the local mean threshold and the combined local
# binarisation of an A4 300-dpi gray page, beside Leptonica's adaptive Otsu
# and Sauvola binarisations.
if(TARGET zuvedezo)
  pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
  add_executable(bench_threshold ${CMAKE_CURRENT_LIST_DIR}/bench_threshold.cpp)
  target_link_libraries(bench_threshold PRIVATE zuvedezo benchmark::benchmark PkgConfig::LEPT)
  set_target_properties(bench_threshold PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
