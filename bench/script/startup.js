// Start-up: nothing but the set-up of the interpreter.
print(1);
