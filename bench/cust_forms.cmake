# Table grids, mark sheets and cash fields through the staged library, beside
# Leptonica's morphology and component boxes and Tesseract called directly.
if(TARGET qvxscansdk)
  pkg_check_modules(FORMS_TESS REQUIRED IMPORTED_TARGET tesseract lept)
  find_package(OpenMP REQUIRED COMPONENTS CXX)
  find_package(nlohmann_json CONFIG REQUIRED)
  add_executable(bench_cust_forms ${CMAKE_CURRENT_LIST_DIR}/bench_cust_forms.cpp)
  target_link_libraries(bench_cust_forms PRIVATE qvxscansdk benchmark::benchmark PkgConfig::FORMS_TESS
    OpenMP::OpenMP_CXX nlohmann_json::nlohmann_json)
  target_include_directories(bench_cust_forms PRIVATE ${CMAKE_SOURCE_DIR}/zuvedezo/include)
  target_compile_definitions(bench_cust_forms PRIVATE
    QVX_FORMS_GENERATOR="${CMAKE_SOURCE_DIR}/zuvedezo/tests/forms/gen_forms.py"
    QVX_FIELDS_GENERATOR="${CMAKE_SOURCE_DIR}/zuvedezo/tests/cashfield/gen_fields.py")
  set_target_properties(bench_cust_forms PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench"
    BUILD_RPATH "${QVX_STAGE_LIB}")
  add_dependencies(bench_cust_forms qvx_nnengine)
endif()
