# cmake -DINPUT=<file or empty> -DOUTPUT=<file> -DNAME=<identifier> -P EmbedText.cmake
# Writes OUTPUT holding `inline constexpr const char NAME[] = R"(...)";` with
# the text of INPUT (empty when INPUT is empty).
set(text "")
if(INPUT)
  file(READ "${INPUT}" text)
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.\ninline constexpr const char ${NAME}[] = R\"HVPEM(${text})HVPEM\";\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
