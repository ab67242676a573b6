% slivermerge in Octave: values, argument errors, the console after errors.
1;

% a thin triangle (row 2, sides 1, 5, 5) among big ones: its corner 2 (vertex 1)
% moves onto its corner 3 (vertex 2) everywhere, and it disappears
V = [0 0 0; 1 0 0; 0.5 sqrt(24.75) 0; 1000 0 0; 0 1000 0; 1000 1000 0];
F = [1 4 5; 3 1 2; 4 6 5; 5 3 1];
assert(slivermerge(V, F, 1e-5), [2 4 5; 4 6 5; 5 3 2]);
assert(slivermerge(V, F), F);            % default eps: nothing that small
assert(slivermerge(V, F, 0), F);
assert(slivermerge(V, [F; 2 2 4]), F);   % repeated indices are dropped
assert(size(slivermerge(V, zeros(0, 3))), [0 3]);
assert(size(slivermerge(zeros(0, 3), zeros(0, 3))), [0 3]);
slivermerge(V, F);                       % no output requested

% three equal sides: corner 2 onto corner 3
E = [1 0 0; 0 1 0; 0 0 1; 1000 0 0; 0 1000 0];
assert(slivermerge(E, [1 2 3; 2 4 5; 1 4 5], 1e-5), [3 4 5; 1 4 5]);

mesh_range = 'Mesh face indices must be between 1 and #V';
threshold = '3rd argument should be a finite threshold of at least 0';
cases = {
  'The number of input arguments must be 2 or 3.',                  {V};
  'The number of input arguments must be 2 or 3.',                  {};
  'The number of input arguments must be 2 or 3.',                  {V, F, 1, 2};
  'Mesh vertex list must be #V by 2 or 3 list of vertex positions', {zeros(3, 4), F};
  'Mesh facet size must equal dimension',                           {V, [F, F(:, 1)]};
  'Mesh vertex list must be a full real double matrix',             {int32(V), F};
  'Mesh vertex list must be a full real double matrix',             {sparse(V), F};
  'Mesh vertex list must be a full real double matrix',             {V * (1 + 1i), F};
  'Mesh face list must be a full real double matrix',               {V, int32(F)};
  'Mesh face list must be a full real double matrix',               {V, sparse(F)};
  mesh_range,                                                       {V, [F; 1 2 7]};
  mesh_range,                                                       {V, [F; 0 1 2]};
  mesh_range,                                                       {V, [F; 1 2 NaN]};
  mesh_range,                                                       {V, [F; 1 2 -1e10]};
  'Mesh face indices must be integers',                             {V, [F; 1 2 6.5]};
  'Mesh face indices must be integers',                             {V, F + 0.9};
  'Mesh face indices must be integers',                             {V, [F; 1 2 3.5], 1e-5};
  'Mesh vertex positions must be finite',                           {[V; NaN 0 0], F};
  'Mesh vertex positions must be finite',                           {[V; 0 Inf 0], F, 1e-5};
  'Mesh vertex positions must be finite',                           {[V; 0 0 -Inf], [F; 0 1 2]};
  'Mesh must be #V by 3 vertex positions and #F by 3 triangles',    {V(:, 1:2), F(:, 1:2)};
  '3rd argument should be scalar',                                  {V, F, [1; 2]};
  '3rd argument should be scalar',                                  {V, F, []};
  '3rd argument should be a real double scalar',                    {V, F, int32(1)};
  '3rd argument should be a real double scalar',                    {V, F, 1i};
  threshold,                                                        {V, F, -1e-5};
  threshold,                                                        {V, F, -realmin};
  threshold,                                                        {V, F, NaN};
  threshold,                                                        {V, F, Inf};
  threshold,                                                        {V, F, -Inf};
};
for k = 1:rows(cases)
  zel_expect_error(cases{k, 1}, 'slivermerge', cases{k, 2}{:});
  % the console is back after every error
  assert(zel_probe('redirected'), 0);
end
% outputs are counted before anything else is looked at
cases = {
  {V, F}, 2;
  {V, F, 1e-5}, 4;
  {V}, 2;
  {V, F + 0.5, -1}, 2;
};
for k = 1:rows(cases)
  zel_expect_error('Too many output arguments: only one', {'slivermerge', cases{k, 2}}, cases{k, 1}{:});
  % the console is back after every error
  assert(zel_probe('redirected'), 0);
end
assert(strtrim(evalc('disp(7)')), '7');
printf('slivermerge_test: all passed\n');
