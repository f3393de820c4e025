# Document crop, two-page alignment and customer slots 17 and 21 beside
# Leptonica's nearest chains on the same generated pages.
if(TARGET zuvedezo)
  pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
  add_executable(bench_cust_fields ${CMAKE_CURRENT_LIST_DIR}/bench_cust_fields.cpp)
  target_link_libraries(bench_cust_fields PRIVATE zuvedezo benchmark::benchmark PkgConfig::LEPT)
  target_compile_definitions(bench_cust_fields PRIVATE
    QVX_FORMS_GENERATOR="${CMAKE_SOURCE_DIR}/zuvedezo/tests/forms/gen_forms.py")
  set_target_properties(bench_cust_fields PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
