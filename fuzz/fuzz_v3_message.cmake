# The reader is compiled into the target too, so the fuzzer sees its coverage.
target_sources(${name} PRIVATE ${PRT_SOURCE_DIR}/pmCore/src/discovery/engine_discovery.cpp)
target_include_directories(${name} PRIVATE ${PRT_SOURCE_DIR}/pmCore/src ${PRT_SOURCE_DIR}/pmCore/include)
target_link_libraries(${name} PRIVATE prtstatus platform)
