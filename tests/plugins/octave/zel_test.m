% zel inside Octave, through the test-only MEX file zel_probe.
1;

% text written to std::cout reaches the console exactly once, right away
assert(evalc("zel_probe('print', 'abc')"), 'abc');
assert(evalc("zel_probe('putc', 'hello')"), 'hello');
assert(zel_probe('eof'), 1);
assert(evalc("zel_probe('mexprintf', sprintf('one\\n'))"), sprintf('one\n'));
expected = '';
for i = 0:2
  expected = [expected sprintf('cout %d\nmex %d\nhost %d\n', i, i, i)];
end
assert(evalc("zel_probe('mixed', 3)"), expected);

% Octave prints through std::cout itself: a redirected std::cout must not feed
% its own output back into the console (this once ran for minutes and took gigabytes)
tic;
out = evalc("zel_probe('flood', 20000)");
elapsed = toc;
assert(numel(strfind(out, sprintf('\n'))), 20000);
assert(strncmp(out, sprintf('line 0\nline 1\n'), 14));
assert(elapsed < 30, sprintf('flood took %g s', elapsed));

% std::cout is put back on every way out: return, fail(), exception
zel_probe('print', '');
assert(zel_probe('redirected'), 0);
zel_expect_error('boom', 'zel_probe', 'fail', 'boom');
assert(zel_probe('redirected'), 0);
try
  zel_probe('throw');
  error('no exception');
catch err
  assert(! strcmp(err.message, 'no exception'));
end
assert(zel_probe('redirected'), 0);
% and the console still works normally afterwards
assert(evalc("zel_probe('print', 'after')"), 'after');
assert(strtrim(evalc('disp(42)')), '42');

% mesh arguments: conversion and the checks, in order
V = [0 0 0; 1 0 0; 1 1 0; 0 1 0];
[VV, FF] = zel_probe('mesh', V, [1 2 3; 1 2 4]);
assert(VV, V);
assert(FF, [1 2 3; 1 2 4]);
[VV, FF] = zel_probe('mesh', zeros(0, 3), zeros(0, 3));
assert(size(FF), [0 3]);
F = [1 2 3; 1 3 4];
msg_face_type = 'Mesh face list must be a full real double matrix';
msg_range = 'Mesh face indices must be between 1 and #V';
cases = {
  'nrhs < 2',                                                        {V};
  'Mesh vertex list must be #V by 2 or 3 list of vertex positions',  {zeros(4, 4), F};
  'Mesh facet size must equal dimension',                            {V, [F, F(:, 1)]};
  'Mesh vertex list must be a full real double matrix',              {int32(V), F};
  'Mesh vertex list must be a full real double matrix',              {V + 1i, F};
  'Mesh vertex list must be a full real double matrix',              {sparse(V), F};
  'Mesh vertex list must be a full real double matrix',              {single(V), F};
  'Mesh vertex list must be a full real double matrix',              {'abc', F};
  msg_face_type,                                                     {V, int32(F)};
  msg_face_type,                                                     {V, sparse(F)};
  msg_face_type,                                                     {V, logical(F > 0)};
  msg_range,                                                         {V, [1 2 5; 1 3 4]};
  msg_range,                                                         {V, [1 2 0; 1 3 4]};
  msg_range,                                                         {V, [1 2 NaN; 1 3 4]};
  msg_range,                                                         {V, [1 2 Inf; 1 3 4]};
  msg_range,                                                         {V, [1 2 -3; 1 3 4]};
  msg_range,                                                         {zeros(0, 3), F};
  'Mesh face indices must be integers',                              {V, [1 2 4.5; 1 3 4]};
  'Mesh face indices must be integers',                              {V, [1 2.9 3; 1 3 4]};
  'Mesh face indices must be integers',                              {V, [1 2 3; 1 3 4 - eps(4)]};
  'Mesh vertex positions must be finite',                            {[V; NaN 0 0], F};
  'Mesh vertex positions must be finite',                            {[V; 0 -Inf 0], F};
  'Mesh vertex positions must be finite',                            {[V; 0 0 Inf], [1 2 0; 1 3 4]};
};
for k = 1:rows(cases)
  zel_expect_error(cases{k, 1}, 'zel_probe', 'mesh', cases{k, 2}{:});
end

% name/value flags: defaults Alpha = false, Beta = true
assert(zel_probe('params', V, F), [0 1]);
assert(zel_probe('params', V, F, 'Alpha', true, 'Beta', false, 'Alpha', false), [0 0]);
assert(zel_probe('params', V, F, 'Alpha', [true false]), [1 1]);
cases = {
  'Parameter names should be char strings',        {1, true};
  'Unsupported parameter: alpha',                  {'alpha', true};
  'Parameter ''Beta'' requires argument',          {'Beta'};
  'Parameter ''Beta'' requires Logical argument',  {'Beta', 1};
  'Parameter ''Beta'' requires Logical argument',  {'Beta', logical([])};
  'Parameter ''Beta'' requires argument',          {'Alpha', true, 'Beta'};
};
for k = 1:rows(cases)
  zel_expect_error(cases{k, 1}, 'zel_probe', 'params', V, F, cases{k, 2}{:});
end

assert(zel_probe('colon', 3, 3), 3);
assert(isempty(zel_probe('colon', 0, -1)));
assert(zel_probe('colon', -1, 2), [-1; 0; 1; 2]);

% the stopwatch counts elapsed seconds
t0 = zel_probe('clock');
pause(0.2);
dt = zel_probe('clock') - t0;
assert(dt >= 0.15 && dt < 10, sprintf('clock difference %g', dt));

disp('zel_test: all passed');
