// The command line of vorn-solve: options, and the texts of --help.
#include "solve_options.hpp"

#include "solve_status.hpp"

namespace vorn_tool {

// The three forms mirror the combination checks at the end of parse_arguments: gauss-jordan is
// listed for a plain solve alone, and --certify stands beside --rank and --det. A changed rule has
// to be changed in both places. A const array at namespace scope would be local to this file by
// default; the extern declaration in solve_options.hpp, included above, is what lets other files
// link to it.
const char usage_line[] =
    "usage: vorn-solve [--field double|rational|mod:P] [--method lift|lu|gauss-jordan] [--seed N] "
    "[--threads N] [--progress] [--verbose] [-o FILE] MATRIX.mtx [RHS.mtx]\n"
    "       vorn-solve --least-squares [--field double|rational|mod:P] [--method lift|lu] [--seed N] "
    "[--threads N] [--progress] [--verbose] [-o FILE] MATRIX.mtx [RHS.mtx]\n"
    "       vorn-solve --rank|--det|--kernel [--field double|rational|mod:P] [--method lift|lu] "
    "[--certify] [--seed N] [--threads N] [--progress] [--verbose] [-o FILE] MATRIX.mtx\n"
    "       vorn-solve --help|--version\n";

// One string, joined by the compiler from adjacent literals, so each piece carries its own
// newline. It must be written out as plain data and not used as a printf format: the Matrix Market
// banner begins with two percent signs, and a format would print one. The limits quoted here (2^64
// - 1 for a seed, 1024 threads) and the default methods repeat what the code below enforces, and
// have to follow it.
const char help_text[] =
    "Solves A x = b for the matrix A in MATRIX.mtx and writes x to standard output\n"
    "as a Matrix Market array.\n"
    "\n"
    "  --field double     IEEE doubles (default); the residual is printed on stderr\n"
    "  --field rational   exact rationals; values in the files are read as exact\n"
    "                     decimals (0.25 is 1/4) or fractions p/q\n"
    "  --field mod:P      integers modulo the prime P (below 2^63); a value's\n"
    "                     denominator must be invertible modulo P\n"
    "  --method lift      over the rationals (their default): A is factored modulo\n"
    "                     a prime near 2^62 and the solution lifted p-adically,\n"
    "                     digit by digit, until its rationals settle; also takes\n"
    "                     more rows than columns\n"
    "  --method lu        sparse LU with a fill-reducing column order (default over\n"
    "                     doubles and mod:P; over the rationals an LU in GMP\n"
    "                     rationals, whose entries grow with every column)\n"
    "  --method gauss-jordan\n"
    "                     Gauss-Jordan elimination; also takes more rows than\n"
    "                     columns\n"
    "  --progress         show progress on stderr (columns factored or eliminated,\n"
    "                     p-adic digits lifted, rationals reconstructed, residual\n"
    "                     rows checked, values written) even when it is not a\n"
    "                     terminal; shown anyway when it is\n"
    "  --verbose          say on stderr what the run is: field, method, task, the\n"
    "                     seed, the size of each file read\n"
    "  --least-squares    for A with at least as many rows as columns and of full\n"
    "                     column rank: write the x of least ||A x - b||_2, from\n"
    "                     the sparse LU of the augmented system\n"
    "                     [[I, A], [A^T, 0]] [r; x] = [b; 0] (over doubles I\n"
    "                     scaled to A's largest entry, x refined); over the\n"
    "                     rationals the exact solution of A^T A x = A^T b, by\n"
    "                     p-adic lifting of the augmented system (--method\n"
    "                     lift) or its LU in GMP rationals (--method lu).\n"
    "                     Instead of every equation the\n"
    "                     normal equations A^T (b - A x) = 0 are checked: exactly\n"
    "                     over an exact field, over doubles with ||b - A x||_2 and\n"
    "                     ||A^T (b - A x)||_2 on stderr. A without full column\n"
    "                     rank is exit status 2, and so is, modulo P, an A^T A\n"
    "                     that is singular there though A has full column rank\n"
    "  --rank             write the rank of A (any shape) instead of solving; over\n"
    "                     doubles the numerical rank, a pivot at or below\n"
    "                     20 (rows + columns) eps of its row's largest entry\n"
    "                     counting as zero\n"
    "  --det              write the determinant of the square matrix A: the\n"
    "                     product of the LU's pivots with the sign of its\n"
    "                     permutations, zero when a column has no pivot.\n"
    "                     Over doubles any exponent is written (1.5e-900),\n"
    "                     and no pivot in a column is exit status 2\n"
    "                     (singular), one singular to working precision 3.\n"
    "                     Over the rationals --rank and --det are computed\n"
    "                     modulo random primes near 2^62 (the determinant\n"
    "                     from a lifted solve and the Chinese remainder\n"
    "                     theorem), with the chance of error on stderr: a\n"
    "                     bound over the random choice of primes and vectors\n"
    "                     for the given matrix, which holds only when that\n"
    "                     choice is unknown when the matrix is made;\n"
    "                     --method lu takes the LU in GMP rationals instead\n"
    "  --certify          with --rank or --det over the rationals: a proven answer\n"
    "  --seed N           the seed (0 to 2^64 - 1) of the random primes and vectors\n"
    "                     of --method lift, to repeat a run; without it each run\n"
    "                     draws one from the system's entropy\n"
    "  --threads N        with --method lift over the rationals, spread the work\n"
    "                     over N threads (default 1, none started): the primes\n"
    "                     of --det and --rank, the chains of a long lifting,\n"
    "                     the reconstruction and the check of the solution;\n"
    "                     the answer, the primes and the digits are the same\n"
    "                     for every N (1 to 1024)\n"
    "  --kernel           write a basis of the kernel of A (any shape) as a\n"
    "                     Matrix Market coordinate matrix, one column per column\n"
    "                     of A without a pivot: a one there, zero at the other\n"
    "                     such columns; over the rationals each column is scaled\n"
    "                     to coprime integers (its denominators' least common\n"
    "                     multiple, over the numerators' greatest common divisor)\n"
    "  -o, --output FILE  write the solution to FILE instead of standard output:\n"
    "                     to a temporary file beside it, created before the\n"
    "                     input is read and renamed onto FILE once all is\n"
    "                     written; a run that fails, is interrupted or runs out\n"
    "                     of memory leaves FILE as it was (or not created)\n"
    "  -h, --help         this text\n"
    "  --version          the versions of vorn-solve and of the library it runs with\n"
    "\n"
    "Files are Matrix Market coordinate or array files with real, integer or\n"
    "pattern values, general, symmetric or skew-symmetric; '-' is standard input.\n"
    "RHS.mtx has as many rows as A and one column per right-hand side. Without it\n"
    "b = A x for x = ones, so the exact solution is all ones.\n"
    "Rows and columns in messages are counted from 1, as in the files.\n"
    "\n"
    "The solution: n rows (the columns of A), one column per right-hand side k.\n"
    "  double    %%MatrixMarket matrix array real general, 17 significant digits\n"
    "  mod:P     %%MatrixMarket matrix array integer general, values in [0, P)\n"
    "  rational  %%MatrixMarket matrix array integer general with n rows and 2k\n"
    "            columns: column c holds the numerators of solution column c, and\n"
    "            column k + c their denominators (positive, in lowest terms), so\n"
    "            x(i,c) = X(i,c) / X(i,k+c); a comment line says so\n"
    "\n"
    "Every equation is checked against the solution: over an exact field it must\n"
    "hold exactly; over doubles equation i holds when\n"
    "  |b_i - (A x)_i| <= 1e-8 (sum_j |a_ij x_j| + |b_i|).\n"
    "A system with more rows than columns with an equation that does not hold is\n"
    "inconsistent (exit status 2, naming the first such equation; --method lift\n"
    "says the system is inconsistent without naming one; --least-squares finds\n"
    "the x of least residual instead); in a square system over\n"
    "doubles such an equation gets a warning that x may be inaccurate.\n"
    "Over doubles the LU prints estimates of the reciprocal condition number of A\n"
    "in the 1-norm, as it stands and with its rows and columns equilibrated\n"
    "(scaled by powers of two), and the pivot growth. An equilibrated estimate\n"
    "below machine epsilon means A is singular to working precision: the\n"
    "solution is written with a warning that it may have no correct digit, and\n"
    "the exit status is 3.\n"
    "A file whose declared size needs more memory than the machine has is refused\n"
    "at its size line, before anything is allocated.\n"
    "\n"
    "Exit status: 0 solved (or rank, determinant, kernel written); 1 bad input or\n"
    "output, no entropy for a seed, or too little memory; 2 no unique solution\n"
    "(more columns than rows, a column without a pivot, an equation that does\n"
    "not hold, or with --least-squares an A^T A that is singular); 3 solved\n"
    "over doubles, but the matrix is singular to working precision; 64 usage.\n";

namespace {

// Every refusal of the command line in this file goes through here and leaves as a solve_failure
// carrying exit_usage. Because it does not return, the code after a failed check can rely on the
// condition it tested.
[[noreturn]] void usage_error(const std::string &message) { fail(exit_usage, message); }

// A seed in decimal digits, 0 to 2^64 - 1.
uint64_t parse_seed(const std::string &text) {
    // All 64 bits set, which is 18446744073709551615, the largest seed accepted.
    constexpr uint64_t most = ~uint64_t{0};
    uint64_t seed = 0;
    // An empty text never enters the loop and would otherwise come out as seed 0, so it is refused
    // from the start.
    bool ok = !text.empty();
    // Each character must be a digit, which makes this stricter than the C library's conversions:
    // a sign, a leading space or a 0x prefix is refused. Leading zeros are accepted and change
    // nothing.
    for (const char c : text) {
        const auto digit = static_cast<uint64_t>(c - '0');
        // The overflow test runs before the multiplication, since unsigned arithmetic would wrap
        // silently. It asks whether seed * 10 + digit still fits. With seed 1844674407370955161, a
        // digit 5 gives the limit (2^64 - 1 - 5) / 10 = 1844674407370955161 and passes, reaching
        // exactly 2^64 - 1; a digit 6 lowers the limit to 1844674407370955160 and is refused. For
        // a character that is no digit, the value of digit is meaningless, but the first two
        // conditions decide before it is used.
        if (c < '0' || c > '9' || seed > (most - digit) / 10) {
            ok = false;
            break;
        }
        seed = seed * 10 + digit;
    }
    if (!ok) usage_error("--seed needs a decimal integer from 0 to 18446744073709551615, not '" + text + "'");
    return seed;
}

// A thread count in decimal digits, 1 to 1024.
int parse_threads(const std::string &text) {
    int n = 0;
    // The length limit counts leading zeros: 0008 is read as 8, while 00008 is refused.
    bool ok = !text.empty() && text.size() <= 4;
    for (const char c : text) ok = ok && c >= '0' && c <= '9', n = n * 10 + (c - '0');
    // Four digits can still spell up to 9999 and a lone 0 passes the digit test, so the range is
    // checked on the number itself.
    if (!ok || n < 1 || n > 1024) usage_error("--threads needs an integer from 1 to 1024, not '" + text + "'");
    return n;
}

}  // namespace

// Works in two passes. The loop records what each word says and refuses what is wrong in itself;
// the checks after it judge combinations. Rules that involve two options belong after the loop,
// because the options may come in any order. When several rules are broken, the first one tested
// gives the message.
options parse_arguments(int argc, char **argv) {
    options opt;
    bool only_files = false;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        // --name=value or --name value.
        auto value_of = [&](const std::string &name, std::string &out) {
            // The equals sign is part of the comparison, so a longer option that merely starts
            // with the same letters does not match. With --seed=42 the name has 6 characters and
            // the value starts at index 7. Nothing after the sign yields an empty value and still
            // counts as found, leaving it to the caller to refuse.
            if (a.size() > name.size() && a.compare(0, name.size() + 1, name + "=") == 0) {
                out = a.substr(name.size() + 1);
                return true;
            }
            if (a != name || k + 1 >= argc) return false;
            // Moves the loop's own counter, so the value is not read again as an option or a file.
            // The next word is taken whatever it looks like: -o --det names an output file called
            // --det.
            out = argv[++k];
            return true;
        };
        // This test comes first so that after -- even a word starting with a dash is a file. A
        // lone dash is a file too, as it stands for standard input.
        if (only_files || a == "-" || a.empty() || a[0] != '-') {
            opt.files.push_back(a);
        } else if (a == "--") {
            // Just the first -- is a separator; a second one is taken by the branch above as a
            // file name.
            only_files = true;
        } else if (a == "-h" || a == "--help") {
            opt.help = true;
            // Returns before the combination checks, so --help works without a matrix file. Words
            // already read have been judged, though: a bad option before --help still fails, one
            // after it is never seen.
            return opt;
        } else if (a == "--version") {
            opt.version = true;
            return opt;
        } else if (a == "--progress") {
            opt.progress = true;
        } else if (a == "--verbose") {
            opt.verbose = true;
        } else if (a == "--least-squares") {
            opt.least_squares = true;
        } else if (a == "--certify") {
            opt.certify = true;
        } else if (a == "--seed" || a.rfind("--seed=", 0) == 0) {
            std::string text;
            if (!value_of("--seed", text)) usage_error("--seed needs a value");
            // A repeated --seed replaces the earlier one. Seed 0 is a real seed, since the
            // optional tells it apart from no seed.
            opt.seed = parse_seed(text);
            opt.seed_given = true;
        } else if (a == "--threads" || a.rfind("--threads=", 0) == 0) {
            std::string text;
            if (!value_of("--threads", text)) usage_error("--threads needs a value");
            opt.threads = parse_threads(text);
        } else if (a == "--rank" || a == "--det" || a == "--kernel") {
            const enum task t = a == "--rank" ? task::rank : a == "--det" ? task::det : task::kernel;
            // task::solve is the starting value and so means that none of the three was given yet.
            // Repeating the same one is accepted; --rank followed by --det is refused.
            if (opt.task != task::solve && opt.task != t)
                usage_error("--rank, --det and --kernel exclude each other");
            opt.task = t;
        } else if (a == "--field" || a.rfind("--field=", 0) == 0) {
            if (!value_of("--field", opt.field)) usage_error("--field needs a value");
        } else if (a == "--method" || a.rfind("--method=", 0) == 0) {
            if (!value_of("--method", opt.method)) usage_error("--method needs a value");
            // Checked on the spot, which also refuses the empty value of --method=. An empty
            // method after the loop therefore means the option was absent.
            if (opt.method != "lu" && opt.method != "gauss-jordan" && opt.method != "lift")
                usage_error("unknown method '" + opt.method + "' (lift, lu or gauss-jordan)");
        } else if (a == "-o" || a == "--output" || a.rfind("--output=", 0) == 0) {
            std::string out;
            // The name passed has to be the spelling that was typed, or value_of finds no match.
            // The short form takes its value from the next word alone: -o=FILE ends as an unknown
            // option.
            if (!value_of(a == "-o" ? "-o" : "--output", out)) usage_error(a + " needs a file name");
            opt.output = out;
        } else {
            usage_error("unknown option '" + a + "'");
        }
    }
    // Has to wait for the whole line, since --field may come last, and has to precede the checks
    // below, which read the method. With --field rational alone the method becomes lift; with no
    // options at all it becomes lu.
    if (opt.method.empty()) opt.method = opt.field == "rational" ? "lift" : "lu";
    // The default just chosen cannot fail here; this catches an explicit --method lift over
    // doubles, the default field, or modulo a prime.
    if (opt.method == "lift" && opt.field != "rational") usage_error("--method lift needs --field rational");
    // The method was filled in above, so --field rational --det --certify passes without naming
    // lift, while adding --method lu is refused.
    if (opt.certify && (opt.field != "rational" || opt.method != "lift" ||
                        (opt.task != task::rank && opt.task != task::det)))
        usage_error("--certify goes with --rank or --det over the rationals (--method lift)");
    // Tests whether a seed is present, not its value, so --seed 0 is refused as well where no
    // random choice is made, as with --kernel.
    if (opt.seed && !uses_seed(opt))
        usage_error("--seed goes with --method lift over the rationals (a solve, --rank or --det)");
    // An explicit --threads 1 passes with every field and method, because it equals the default
    // and starts no thread.
    if (opt.threads > 1 && (opt.field != "rational" || opt.method != "lift"))
        usage_error("--threads goes with --method lift over the rationals");
    if (opt.files.empty()) usage_error("no matrix file given");
    // The order on the command line gives the files their roles: the matrix first, then the
    // right-hand side.
    if (opt.files.size() > 2) usage_error("too many files: a matrix and at most one right-hand side");
    if (opt.least_squares && opt.task != task::solve)
        usage_error("--least-squares solves: it excludes --rank, --det and --kernel");
    if (opt.least_squares && opt.method == "gauss-jordan")
        usage_error(
            "--least-squares runs the LU (--method lu), or over the rationals the p-adic lifting "
            "(--method lift)");
    // Least squares was refused with these tasks just above, so what is left to exclude is a
    // second file and the one method they do not run.
    if (opt.task != task::solve) {
        if (opt.files.size() > 1)
            usage_error("--rank, --det and --kernel take a matrix and no right-hand side");
        if (opt.method == "gauss-jordan")
            usage_error(
                "--rank, --det and --kernel run the LU (--method lu), or over the rationals "
                "the modular methods (--method lift)");
    }
    return opt;
}

}  // namespace vorn_tool
