% wrapcount's timing line on the process's standard output (no evalc): exactly
% one line per computing call, checked by the pattern set in CMake.
1;
V = [0 0 0; 0 0 1; 0 1 0; 0 1 1; 1 0 0; 1 0 1; 1 1 0; 1 1 1];
F = [0 6 4; 0 2 6; 0 3 2; 0 1 3; 2 7 6; 2 3 7; 4 6 7; 4 7 5; 0 4 5; 0 5 1; 1 5 7; 1 7 3] + 1;
printf('wrapcount_console: start\n');
W = wrapcount(V, F, [0.5 0.5 0.5]);
W = wrapcount(V, F, [0.5 0.5 0.5], 'Hierarchical', false);
printf('wrapcount_console: done\n');
