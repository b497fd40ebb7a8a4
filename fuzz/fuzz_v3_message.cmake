target_link_libraries(${name} PRIVATE prtstatus platform)
