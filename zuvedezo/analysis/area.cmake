# Cascade files of the object detector are read with pugixml.
find_package(pugixml CONFIG REQUIRED)
target_link_libraries(zuvedezo PRIVATE pugixml::pugixml)
