# Tone tables, automatic levels, gray conversion and the L*a*b* round trip of
# an A4 300-dpi page, beside the nearest Leptonica operation.
if(TARGET zuvedezo)
  pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
  add_executable(bench_tone ${CMAKE_CURRENT_LIST_DIR}/bench_tone.cpp)
  target_link_libraries(bench_tone PRIVATE zuvedezo benchmark::benchmark PkgConfig::LEPT)
  set_target_properties(bench_tone PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
