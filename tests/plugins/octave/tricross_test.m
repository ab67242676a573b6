% tricross inside Octave: outputs, parameters and argument errors.
1;

% face 1 lies in z = 0, face 2 crosses it along a segment, face 3 is apart
V = [0 0 0; 4 0 0; 0 4 0; 1 1 -1; 1 1 1; 3 3 0; 10 10 10; 11 10 10; 10 11 10];
F = [1 2 3; 4 5 6; 7 8 9];

[V2, F2, IF] = tricross(V, F);
assert(isequal(V2(1:9, :), V));
assert(rows(V2), 13);                     % each end of the segment once per face
assert(isequal(F2(1, :), F(3, :)));       % untouched faces first, in input order
assert(all(F2(:) >= 1 & F2(:) <= rows(V2) & F2(:) == fix(F2(:))));
assert(sortrows(sort(IF, 2)), [1 2]);
% the new faces of each crossing face add up to its area
area = @(P, T) sum(sqrt(sum(cross(P(T(:, 2), :) - P(T(:, 1), :), P(T(:, 3), :) - P(T(:, 1), :), 2) .^ 2, 2))) / 2;
assert(area(V2, F2(2:end, :)), area(V, F(1:2, :)), 1e-12);

% no crossings: the input comes back; the pair list is 0 by 2
[V2, F2, IF] = tricross(V, F(1:2:3, :));
assert(isequal(V2, V) && isequal(F2, F(1:2:3, :)));
assert(size(IF), [0 2]);

% parameters
[V2, F2, IF] = tricross(V, F, 'DetectOnly', true);
assert(size(V2), [0 0]);
assert(size(F2), [0 0]);
assert(rows(IF), 1);
Vs = [V; V(4:6, :) + [0.5 0 0]];
Fs = [F; 10 11 12];
[~, ~, IF] = tricross(Vs, Fs);
assert(rows(IF), 2);
[V2, F2, IF] = tricross(Vs, Fs, 'FirstOnly', true);
assert(rows(IF), 1);
assert(any(IF(1) == [1 2 4]) && any(IF(2) == [1 2 4]));
[V2, F2, IF] = tricross(Vs, Fs, 'FirstOnly', true, 'DetectOnly', true);
assert(isempty(V2) && isempty(F2) && rows(IF) == 1);
[~, ~, IF] = tricross(Vs, Fs, 'FirstOnly', true, 'FirstOnly', false);
assert(rows(IF), 2);

% faces of one plane: touching along a side or at a point counts, like an
% overlap; parted by a side of either face does not; both modes agree and the
% refined faces cover what the input covered
B = [0 0 0; 4 0 0; 0 4 0];
second = {
  [1 0 0; 3 0 0; 2 -2 0],             1;  % along part of a side
  [2 0 0; 3 -1 0; 1 -1 0],            1;  % a corner on a side
  [1 1 0; 2 1 0; 1 2 0],              1;  % inside
  [3 1.5 0; 5 1 0; 4 3 0],            0;  % apart across the long side
  [3.5 -0.25 0; 4.5 0.125 0; 6 -1 0], 0;  % parted by its own side only
};
for k = 1:rows(second)
  for tilt = [0 1]
    Vc = [B; second{k, 1}];
    Vc(:, 3) += tilt * (Vc(:, 1) + 2 * Vc(:, 2));
    Fc = [1 2 3; 4 5 6];
    [~, ~, IF] = tricross(Vc, Fc, 'DetectOnly', true);
    assert(rows(IF), second{k, 2});
    [V2, F2, IF2] = tricross(Vc, Fc);
    assert(isequal(sortrows(sort(IF, 2)), sortrows(sort(IF2, 2))));
    assert(area(V2, F2), area(Vc, Fc), 1e-12);
  end
end

% without outputs requested only the first is stored
tricross(V, F);
assert(rows(ans), 13);

% argument errors
range = 'Mesh face indices must be between 1 and #V';
cases = {
  'Mesh face indices must be integers',    {V, F + 0.9};
  'Mesh face indices must be integers',    {V, [F; 1 2 3 + 1e-9], 'DetectOnly', true};
  'Mesh face indices must be integers',    {V, [F; 1 2 9.5]};
  range,                                   {V, [F; 1 2 10]};
  range,                                   {V, [F; 1 2 -Inf]};
  'Mesh vertex positions must be finite',  {[V; NaN 0 0], F};
  'Mesh vertex positions must be finite',  {[V; 0 -Inf 0], F};
  'Mesh vertex positions must be finite',  {[V; 0 0 NaN], [F; 0 1 2]};  % the vertex list first
};
for k = 1:rows(cases)
  zel_expect_error(cases{k, 1}, 'tricross', cases{k, 2}{:});
end
% more than three outputs: refused before the inputs are looked at
for args = {{V, F}, {V}, {V, F + 0.5, 'Bogus'}}
  zel_expect_error('Too many output arguments: at most 3', {'tricross', 4}, args{1}{:});
end
[a, b, c] = tricross(V, F);   % three is fine
zel_expect_error('nrhs < 2', 'tricross', V);
zel_expect_error('Mesh facet size must equal dimension', 'tricross', V, [F F(:, 1)]);
zel_expect_error('tricross needs 3-D input: V must be #V by 3 and F #F by 3', 'tricross', V(:, 1:2), F(:, 1:2));
zel_expect_error('Mesh face indices must be between 1 and #V', 'tricross', V, [F; 1 2 10]);
zel_expect_error('Mesh face indices must be between 1 and #V', 'tricross', V, [F; 0 1 2]);
zel_expect_error('Mesh face indices must be between 1 and #V', 'tricross', V, [F; 1 2 NaN]);
zel_expect_error('Mesh face list must be a full real double matrix', 'tricross', V, int32(F));
zel_expect_error('Mesh face list must be a full real double matrix', 'tricross', V, complex(F));
zel_expect_error('Mesh vertex list must be a full real double matrix', 'tricross', sparse(V), F);
zel_expect_error('Mesh vertex list must be a full real double matrix', 'tricross', single(V), F);
zel_expect_error('Mesh vertex positions must be finite', 'tricross', [V; Inf 0 0], F);
zel_expect_error('Unsupported parameter: detectonly', 'tricross', V, F, 'detectonly', true);
zel_expect_error('Parameter ''FirstOnly'' requires argument', 'tricross', V, F, 'FirstOnly');
zel_expect_error('Parameter ''DetectOnly'' requires Logical arg', 'tricross', V, F, 'DetectOnly', 1);
zel_expect_error('Parameter ''DetectOnly'' requires Logical arg', 'tricross', V, F, 'DetectOnly', logical([]));
zel_expect_error('Parameter names should be char strings', 'tricross', V, F, 3, true);
% the mesh checks come first
zel_expect_error('Mesh facet size must equal dimension', 'tricross', V, F(:, 1:2), 'detectonly', true);

% a degenerate face is kept as it is
[V2, F2, IF] = tricross([V; 1 1 -2], [F; 4 5 10]);
assert(rows(IF), 1);
assert(isequal(F2(1:2, :), [7 8 9; 4 5 10]));

disp('tricross: all tests passed');
