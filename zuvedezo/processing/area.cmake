# Character templates 1-6 of the template matcher: rendered from DejaVu Sans at build time.
find_package(Freetype REQUIRED)
find_file(ZUVEDEZO_TEMPLATE_FONT DejaVuSans.ttf PATHS /usr/share/fonts/truetype/dejavu NO_DEFAULT_PATH REQUIRED)
add_executable(chartemplate_gen ${CMAKE_CURRENT_LIST_DIR}/../tools/chartemplate_gen.cpp)
target_link_libraries(chartemplate_gen PRIVATE Freetype::Freetype)
set(ZUVEDEZO_TEMPLATE_TEXT ${CMAKE_CURRENT_BINARY_DIR}/generated/char_templates.inc)
add_custom_command(OUTPUT ${ZUVEDEZO_TEMPLATE_TEXT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND chartemplate_gen ${ZUVEDEZO_TEMPLATE_FONT} ${ZUVEDEZO_TEMPLATE_TEXT}
  DEPENDS chartemplate_gen ${ZUVEDEZO_TEMPLATE_FONT} VERBATIM)
target_sources(zuvedezo PRIVATE ${ZUVEDEZO_TEMPLATE_TEXT})
target_include_directories(zuvedezo PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
