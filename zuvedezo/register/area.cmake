# Registration: engine libraries are opened with dlopen.
target_link_libraries(zuvedezo PUBLIC ${CMAKE_DL_LIBS})
include(${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/fixtures.cmake)
