# Shading gains, character enhancement and the tone engine on an A4 300-dpi
# colour page, beside the nearest Leptonica operations.
if(TARGET zuvedezo)
  pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
  add_executable(bench_enhance ${CMAKE_CURRENT_LIST_DIR}/bench_enhance.cpp)
  target_include_directories(bench_enhance PRIVATE ${CMAKE_SOURCE_DIR}/zuvedezo/tests)
  target_link_libraries(bench_enhance PRIVATE zuvedezo benchmark::benchmark PkgConfig::LEPT)
  set_target_properties(bench_enhance PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
