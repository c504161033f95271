# pixman serves the graphics tests as an independent oracle for the blend modes.
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
target_link_libraries(kavrin_tests_graphics PRIVATE PkgConfig::PIXMAN)
