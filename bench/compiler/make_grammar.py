#!/usr/bin/env python3
"""Writes a grammar of about RULES rules in the yacc subset of
tools/yacc_grammar.h (also bison's input): layers of non-terminals in the
shape of a programming language's expressions, statements and declarations,
every symbol reachable and productive, no precedence.
    make_grammar.py RULES SEED > grammar.y"""
import random
import sys

rules_wanted = int(sys.argv[1]) if len(sys.argv) > 1 else 300
random.seed(int(sys.argv[2]) if len(sys.argv) > 2 else 1)
terminals = ["T%d" % i for i in range(40)]
rules = {}
order = []


def add(lhs, alternatives):
    order.append(lhs)
    rules[lhs] = alternatives


# An expression ladder: each level is left-recursive over the next.
levels = 14
for level in range(levels):
    name = "e%d" % level
    below = "e%d" % (level + 1) if level + 1 < levels else "primary"
    alternatives = [[below]]
    for op in random.sample(terminals[:20], 2):
        alternatives.append([name, op, below])
    add(name, alternatives)
add("primary", [["T20"], ["T21"], ["T22", "e0", "T23"], ["T24", "args", "T25"]])
add("args", [[], ["arglist"]])
add("arglist", [["e0"], ["arglist", "T26", "e0"]])
# Statements and declarations until the rule count is reached.
count = sum(len(a) for a in rules.values())
index = 0
statement_names = []
while count < rules_wanted - 6:
    name = "s%d" % index
    index += 1
    alternatives = []
    for _ in range(random.randint(2, 5)):
        body = [random.choice(terminals[27:])]
        for _ in range(random.randint(1, 4)):
            pick = random.random()
            if pick < 0.4:
                body.append("e0")
            elif pick < 0.6 and statement_names:
                body.append(random.choice(statement_names))
            elif pick < 0.7:
                body.append("block")
            else:
                body.append(random.choice(terminals[20:]))
        alternatives.append(body)
    add(name, alternatives)
    statement_names.append(name)
    count += len(alternatives)
add("statement", [[s] for s in statement_names] + [["e0", "T26"]])
add("block", [["T30", "list", "T31"]])
add("list", [[], ["list", "statement"]])
add("program", [["list"]])
print("%token " + " ".join(terminals))
print("%start program")
print("%%")
for lhs in order:
    print("%s : %s ;" % (lhs, " | ".join(" ".join(a) for a in rules[lhs])))
print("%%")
