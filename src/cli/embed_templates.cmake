# Writes OUT, a C++ source defining one std::string_view per template file,
# byte for byte (every byte written as a \x escape, so no content can end the
# literal early).
#   cmake -DOUT=template_data.cc -DFILES=a|b -DSYMS=kA|kB -P embed_templates.cmake
string(REPLACE "|" ";" FILES "${FILES}")
string(REPLACE "|" ";" SYMS "${SYMS}")
set(body "// Generated from src/cli/templates by embed_templates.cmake; do not edit.\n")
string(APPEND body "#include \"cli/template_data.h\"\n\nnamespace korvel::cli::template_data {\n")
foreach(pair IN ZIP_LISTS FILES SYMS)
  file(READ "${pair_0}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  get_filename_component(name "${pair_0}" NAME)
  string(APPEND body "\n// ${name}\nconstinit const std::string_view ${pair_1}{\n    \"${escaped}\",\n    ${size}};\n")
endforeach()
string(APPEND body "\n}  // namespace korvel::cli::template_data\n")
file(WRITE "${OUT}" "${body}")
