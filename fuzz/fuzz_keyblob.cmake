# The crypto sources are compiled into the target too, so the fuzzer sees their coverage.
target_sources(${name} PRIVATE ${PRT_SOURCE_DIR}/platform/src/crypto/capi.cpp ${PRT_SOURCE_DIR}/platform/src/crypto/crypto.cpp)
target_include_directories(${name} PRIVATE ${PRT_SOURCE_DIR}/platform/src)
find_package(OpenSSL REQUIRED)
target_link_libraries(${name} PRIVATE platform OpenSSL::Crypto)
