# Sourced by the lexer and scanner benchmarks, in their data folder: makes
# input.h, the headers of /usr/include in name order, concatenated as whole
# copies (a cut could end inside a comment) to a little over 200 MB.
if [ ! -f input.h ]; then
  (find /usr/include -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null > one.h) || true
  : > input.h
  while [ "$(stat -c %s input.h)" -lt 200000000 ]; do cat one.h >> input.h; done
  rm one.h
fi
