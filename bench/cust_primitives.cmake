# Component rectangles, grouping and row sorting of the customer analyses, the
# region locator and the line images, beside Leptonica's pixConnCompBB and
# boxaSort on the same binarised pages (generated forms and slips).
if(TARGET zuvedezo)
  pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
  add_executable(bench_cust_primitives ${CMAKE_CURRENT_LIST_DIR}/bench_cust_primitives.cpp)
  target_link_libraries(bench_cust_primitives PRIVATE zuvedezo benchmark::benchmark PkgConfig::LEPT)
  target_include_directories(bench_cust_primitives PRIVATE ${CMAKE_SOURCE_DIR}/zuvedezo)
  target_compile_definitions(bench_cust_primitives PRIVATE
    QVX_FORMS_GENERATOR="${CMAKE_SOURCE_DIR}/zuvedezo/tests/forms/gen_forms.py")
  set_target_properties(bench_cust_primitives PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
