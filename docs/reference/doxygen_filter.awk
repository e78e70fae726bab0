# Doxygen's input filter for vorn's headers: the headers document each
# declaration with a plain comment right above it (`/* ... */` in C, `//`
# lines in C++), which Doxygen does not take as documentation. This turns
# such a comment into a documentation comment when the next line is a
# declaration (not a blank line, another comment or a preprocessor
# conditional), and the comment that opens the file into the file's own
# description. Comments indented deeper than a class member (inside an
# inline function's body) stay plain, so they do not join the function's
# description. Lines are only rewritten, never added or removed, so
# Doxygen's line numbers are the header's.
#   awk -f doxygen_filter.awk HEADER
function indent_of(line) {
    match(line, /^ */)
    return RLENGTH
}
function flush(document,    i, line) {
    for (i = 1; i <= n; ++i) {
        line = block[i]
        if (document) {
            if (kind == "c" && i == 1) sub(/\/\*/, (first ? "/** \\file" : "/**"), line)
            else if (kind == "cpp") sub(/\/\//, "///", line)
        }
        print line
    }
    n = 0
    kind = ""
    if (document || seen_code) first = 0
}
function declaration(line) {
    if (line ~ /^[ \t]*$/) return 0
    if (line ~ /^[ \t]*(\/\*|\/\/)/) return 0
    if (line ~ /^[ \t]*#[ \t]*(if|ifdef|ifndef|else|elif|endif|include|pragma)/) return 0
    if (line ~ /^[ \t]*(}|extern "C")/) return 0
    return 1
}
BEGIN { n = 0; kind = ""; first = 1; open = 0 }
{
    if (open) {  # inside a /* */ block
        block[++n] = $0
        if (index($0, "*/")) open = 0
        next
    }
    if (kind == "cpp" && $0 ~ /^[ \t]*\/\//) {
        block[++n] = $0
        next
    }
    if (n > 0) {
        # A file-opening comment is the file's description whatever follows.
        if (first && kind == "c") flush(1)
        else flush(declaration($0) && block_indent <= 4)
    }
    if ($0 ~ /^[ \t]*\/\*/ && !($0 ~ /^[ \t]*\/\* ?-+/)) {
        kind = "c"
        block_indent = indent_of($0)
        block[++n] = $0
        if (!index(substr($0, index($0, "/*") + 2), "*/")) open = 1
        next
    }
    if ($0 ~ /^[ \t]*\/\// && !($0 ~ /^[ \t]*\/\/ ?-+$/)) {
        kind = "cpp"
        block_indent = indent_of($0)
        block[++n] = $0
        next
    }
    if ($0 !~ /^[ \t]*$/) first = 0
    print
}
END { if (n > 0) flush(0) }
