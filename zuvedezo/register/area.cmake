# Registration: engine libraries are opened with dlopen.
target_link_libraries(zuvedezo PUBLIC ${CMAKE_DL_LIBS})
