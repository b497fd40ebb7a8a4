target_link_libraries(${name} PRIVATE platform)
target_include_directories(${name} PRIVATE ${PRT_SOURCE_DIR}/platform/src)
