# Writes a C++ file that holds the bytes of IN as the built-in resource NAME:
#   cmake -DIN=<file> -DNAME=<name> -DOUT=<file.cpp> -P embed_resource.cmake
# The program finds it through BuiltinResource(name) (app/builtin_resources.h).
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR count "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n"
  "#include \"app/builtin_resources.h\"\n\n"
  "namespace isp {\n\nnamespace {\n"
  "const std::uint8_t kBytes[${count}] = {\n${bytes}\n};\n}  // namespace\n\n"
  "std::optional<std::vector<std::uint8_t>> BuiltinResource(std::string_view name) {\n"
  "    if (name != \"${NAME}\") return std::nullopt;\n"
  "    return std::vector<std::uint8_t>(kBytes, kBytes + ${count});\n"
  "}\n\n}  // namespace isp\n")
