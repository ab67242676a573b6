# Copies the package's Python files and stubs from SRC to DST, and the
# program PROGRAM to DST/bin/trimend.
file(GLOB _files ${SRC}/*.py ${SRC}/*.pyi ${SRC}/py.typed)
file(MAKE_DIRECTORY ${DST}/bin)
foreach(f ${_files})
  file(COPY ${f} DESTINATION ${DST})
endforeach()
file(COPY ${PROGRAM} DESTINATION ${DST}/bin)
