# The toolkit as an installed Linux library (`cmake --install <build> --prefix P`):
# - P/lib/libzanfo.so.<version> (SONAME libzanfo.so.<major>): every static library of
#   ZANFO_LIBRARIES linked whole;
# - P/include/zanfo/: the public headers (ZANFO_PUBLIC_HEADERS) and every project header they
#   include, transitively, at their source paths (computed when installing);
# - P/share/zanfo/: resources/ (platform::ResourceDir finds it from the library's folder);
# - P/lib/cmake/Zanfo/: the package (imported target Zanfo::zanfo) and its version file (same
#   major version);
# - P/lib/pkgconfig/zanfo.pc (the system libraries in Requires.private and Libs.private).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Globs under the source folder ("folder/**/name" reaches into subfolders); tests/, fuzz/ and
# bench/ folders are left out.
set(ZANFO_PUBLIC_HEADERS
  sdk/*.h
  sdk/public/*.h
  sdk/public/media/*.h
  sdk/native/*.h
  api/**/*.h
  engine/editor/native/*.h
  engine/editor/EditorCallback.h
  telemetry/event_report/TesqoEventReport.h)

# The pkg-config modules and other libraries the toolkit links (tools/check-consumer.sh checks
# that they cover every library libzanfo.so needs).
set(ZANFO_PC_REQUIRES_PRIVATE
  libavformat libavcodec libavutil libswresample libswscale openh264 soundtouch kissfft-float
  freetype2 harfbuzz fontconfig icu-uc libpng libjpeg egl glesv2
  liblz4 zlib libcurl openssl)
set(ZANFO_PC_LIBS_PRIVATE "-lyuv -lpthread -ldl")

# The resource folder relative to the library's folder, for platform::ResourceDir.
file(RELATIVE_PATH zanfo_resource_from_libdir "/prefix/${CMAKE_INSTALL_LIBDIR}"
     "/prefix/${CMAKE_INSTALL_DATADIR}/zanfo")
set_property(SOURCE "${PROJECT_SOURCE_DIR}/platform/ResourceDir.cpp"
             TARGET_DIRECTORY zanfo_platform APPEND PROPERTY COMPILE_DEFINITIONS
             "ZANFO_RESOURCE_DIR_FROM_LIBDIR=\"${zanfo_resource_from_libdir}\"")

get_property(zanfo_libraries GLOBAL PROPERTY ZANFO_LIBRARIES)
set(zanfo_archives "")
foreach(library IN LISTS zanfo_libraries)
  get_target_property(type ${library} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    list(APPEND zanfo_archives "$<TARGET_FILE:${library}>")
  endif()
endforeach()

# A shared library needs a source of its own; its code all comes from the archives.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/zanfo_shared/zanfo_shared.cpp"
     CONTENT "// libzanfo.so: the toolkit's static libraries, linked whole.\n")
add_library(zanfo_shared SHARED "${CMAKE_BINARY_DIR}/zanfo_shared/zanfo_shared.cpp")
set_target_properties(zanfo_shared PROPERTIES
  OUTPUT_NAME zanfo
  EXPORT_NAME zanfo
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
# The archives come whole; linked again after them, they bring their own dependencies (system
# libraries) and build order.
target_link_options(zanfo_shared PRIVATE "LINKER:--whole-archive" ${zanfo_archives}
                    "LINKER:--no-whole-archive")
target_link_libraries(zanfo_shared PRIVATE ${zanfo_libraries})
if(ZANFO_SANITIZE)
  # Sanitizer builds run the tests, which link the static libraries: the shared one is built
  # only when asked for.
  set_target_properties(zanfo_shared PROPERTIES EXCLUDE_FROM_ALL ON)
else()
  # Every symbol the library uses is defined in it or in a library it names.
  target_link_options(zanfo_shared PRIVATE "LINKER:--no-undefined")
endif()
target_include_directories(zanfo_shared
  INTERFACE "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/zanfo>")
target_compile_features(zanfo_shared INTERFACE cxx_std_20)

set(zanfo_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/Zanfo")
install(TARGETS zanfo_shared EXPORT ZanfoTargets
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")
install(EXPORT ZanfoTargets NAMESPACE Zanfo:: DESTINATION "${zanfo_cmake_dir}")
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/ZanfoConfig.cmake.in"
  "${CMAKE_BINARY_DIR}/zanfo_shared/ZanfoConfig.cmake" INSTALL_DESTINATION "${zanfo_cmake_dir}"
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_DATADIR)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/zanfo_shared/ZanfoConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_BINARY_DIR}/zanfo_shared/ZanfoConfig.cmake"
              "${CMAKE_BINARY_DIR}/zanfo_shared/ZanfoConfigVersion.cmake"
        DESTINATION "${zanfo_cmake_dir}")

# pkg-config: the prefix is taken from the file's own place, so that the installed tree works
# under any --prefix.
file(RELATIVE_PATH zanfo_pc_to_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" zanfo_pc_to_prefix "${zanfo_pc_to_prefix}")
list(JOIN ZANFO_PC_REQUIRES_PRIVATE " " zanfo_pc_requires)
configure_file("${PROJECT_SOURCE_DIR}/cmake/zanfo.pc.in" "${CMAKE_BINARY_DIR}/zanfo_shared/zanfo.pc"
               @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/zanfo_shared/zanfo.pc"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

install(DIRECTORY "${PROJECT_SOURCE_DIR}/resources/"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/zanfo")

# Headers: the closure is computed at install time, so it follows the includes as they are then.
install(CODE "
  set(ZANFO_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(ZANFO_PUBLIC_HEADERS \"${ZANFO_PUBLIC_HEADERS}\")
  set(ZANFO_HEADER_DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}/zanfo\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/ZanfoInstallHeaders.cmake\")")
