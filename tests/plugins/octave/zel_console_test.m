% Printing through a redirected std::cout straight to the process's standard
% output (no evalc), where Octave's own writes come back through std::cout.
% The test passes when the output matches the pattern set in CMake: every text
% exactly once and in order (a doubled line breaks the match), and a
% re-entering stream would never get to the end.
1;
tic;
printf('zel_console: start\n');
zel_probe('print', '<abc>');
printf('\n');
zel_probe('mexprintf', sprintf('<direct>\n'));
zel_probe('mixed', 2);
zel_probe('flood', 5000);
try
  zel_probe('fail', 'boom');
catch err
  printf('caught: %s\n', err.message);
end
assert(zel_probe('redirected'), 0);
zel_probe('print', '<after error>');
printf('\n');
printf('<plain>\n');
assert(toc < 30);
printf('zel_console: done\n');
