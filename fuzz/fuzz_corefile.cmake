# The core-file parser and the helper are compiled into the target, so libFuzzer sees them.
target_sources(${name} PRIVATE ${PRT_SOURCE_DIR}/host/src/corehelper/corefile.cpp
                               ${PRT_SOURCE_DIR}/host/src/corehelper/corehelper.cpp)
target_include_directories(${name} PRIVATE ${PRT_SOURCE_DIR}/host/src)
target_link_libraries(${name} PRIVATE framework platform)
