% wrapcount: argument errors, angle sums in 3-D and 2-D, tree against direct
% kernel, and the timing line.
1;

function [V, F] = read_off(path)
  fid = fopen(path, 'r');
  assert(fid >= 0, 'cannot open %s', path);
  magic = fgetl(fid);
  assert(strcmp(strtrim(magic), 'OFF'));
  n = fscanf(fid, '%d', 3);
  V = reshape(fscanf(fid, '%f', 3 * n(1)), 3, [])';
  F = reshape(fscanf(fid, '%d', 4 * n(2)), 4, [])';
  fclose(fid);
  assert(all(F(:, 1) == 3));
  F = F(:, 2:4) + 1;
end

% unit cube, triangles counter-clockwise seen from outside
Vc = [0 0 0; 0 0 1; 0 1 0; 0 1 1; 1 0 0; 1 0 1; 1 1 0; 1 1 1];
Fc = [0 6 4; 0 2 6; 0 3 2; 0 1 3; 2 7 6; 2 3 7; 4 6 7; 4 7 5; 0 4 5; 0 5 1; 1 5 7; 1 7 3] + 1;
Oc = [0.5 0.5 0.5; 0.1 0.8 0.3; 2 0.5 0.5; -1 -1 -1; 0.5 0.5 1];
% unit square, counter-clockwise
Vs = [0 0; 1 0; 1 1; 0 1];
Fs = [1 2; 2 3; 3 4; 4 1];
Os = [0.5 0.5; 0.2 0.9; 3 0.5];

%% argument errors, in the order they are checked
E = @zel_expect_error;
E('The number of input arguments must be >=3.', 'wrapcount', Vc, Fc);
E('Mesh vertex list must be #V by 2 or 3 list of vertex positions', 'wrapcount', [Vc Vc(:, 1)], Fc, Oc);
E('Mesh "face" simplex size must equal dimension', 'wrapcount', Vc, Fc(:, 1:2), Oc);
E('Origin list dimension must match vertex list dimension', 'wrapcount', Vc, Fc, Oc(:, 1:2));
E('Mesh face list must be a full real double matrix', 'wrapcount', Vc, int32(Fc), Oc);
E('Mesh vertex list must be a full real double matrix', 'wrapcount', sparse(Vc), Fc, Oc);
E('Origin list must be a full real double matrix', 'wrapcount', Vc, Fc, complex(Oc));
E('Mesh vertex list must be a full real double matrix', 'wrapcount', single(Vc), Fc, Oc);
E('Mesh face indices must be between 1 and #V', 'wrapcount', Vc, [Fc; 1 2 9], Oc);
E('Mesh face indices must be between 1 and #V', 'wrapcount', Vc, [Fc; 0 2 3], Oc);
E('Mesh face indices must be between 1 and #V', 'wrapcount', Vs, [Fs; NaN 1], Os);
% non-integer indices, non-finite positions; the inputs in order
cases = {
  'Mesh face indices must be integers',          {Vc, [Fc; 1 2 8.5], Oc};
  'Mesh face indices must be between 1 and #V',  {Vc, [Fc; 1 2 9], Oc};
  'Mesh face indices must be integers',          {Vc, [Fc; 1 2 3.5], Oc};
  'Mesh face indices must be integers',          {Vs, Fs + 0.25, Os};
  'Mesh face indices must be integers',          {Vc, Fc + 0.9, Oc, 'Hierarchical', false};
  'Mesh vertex positions must be finite',        {[Vc; NaN 0 0], Fc, Oc};
  'Mesh vertex positions must be finite',        {[Vc; 0 Inf 0], Fc, Oc};
  'Mesh vertex positions must be finite',        {[Vs; -Inf 0], Fs, Os};
  'Mesh vertex positions must be finite',        {[Vc; 0 0 NaN], Fc + 0.5, [Oc; NaN 0 0]};
  'Origin list must be finite',                  {Vc, Fc, [Oc; NaN 0 0]};
  'Origin list must be finite',                  {Vc, Fc, [Oc; 0 0 -Inf], 'Hierarchical', false};
  'Origin list must be finite',                  {Vs, Fs, [Os; Inf 0]};
  'Origin list must be finite',                  {Vc, Fc, [Oc; NaN 0 0], 'hierarchical'};  % before the parameters
};
for k = 1:rows(cases)
  E(cases{k, 1}, {'wrapcount', 1}, cases{k, 2}{:});
end
% one output at most, refused before the inputs are read and before any timing line
for args = {{Vc, Fc, Oc}, {Vc}, {Vs, Fs, [Os; NaN 0]}}
  out = evalc('E(''Too many output arguments: only one'', {''wrapcount'', 2}, args{1}{:});');
  assert(isempty(out), out);
end
E('Unsupported parameter: hierarchical', 'wrapcount', Vc, Fc, Oc, 'hierarchical', true);
E('Parameter ''Hierarchical'' requires Logical argument', 'wrapcount', Vc, Fc, Oc, 'Hierarchical', 1);
E('Parameter ''Hierarchical'' requires argument', 'wrapcount', Vc, Fc, Oc, 'Hierarchical');
E('Parameter names should be char strings', 'wrapcount', Vc, Fc, Oc, true, true);
E('Hierarchical only supported for dim = 3', 'wrapcount', Vs, Fs, Os, 'Hierarchical', true, 'Bogus');
% an error leaves the console working
assert(strcmp(evalc('disp(42)'), sprintf('42\n')));

%% no output requested: checked, but nothing computed or printed
assert(isempty(evalc('wrapcount(Vc, Fc, Oc)')));
assert(strcmp(evalc('disp(7)'), sprintf('7\n')));

%% closed outward cube: 4 pi inside, 0 outside (the upper face is outside the box)
for h = [true false]
  W = wrapcount(Vc, Fc, Oc, 'Hierarchical', h);
  assert(size(W), [5 1]);
  assert(W(1:2), [4 * pi; 4 * pi], 1e-12);
  assert(W(3:4), [0; 0], 1e-12);
  W = wrapcount(Vc, Fc(:, [1 3 2]), Oc(1:2, :), 'Hierarchical', h);
  assert(W, [-4 * pi; -4 * pi], 1e-12);
end
assert(isempty(wrapcount(Vc, Fc, zeros(0, 3))));

%% 2-D square: -2 pi inside counter-clockwise, +2 pi clockwise
W = wrapcount(Vs, Fs, Os);
assert(W, [-2 * pi; -2 * pi; 0], 1e-12);
W = wrapcount(Vs, Fs(:, [2 1]), Os, 'Hierarchical', false);
assert(W, [2 * pi; 2 * pi; 0], 1e-12);

%% any magnitude: the cube and the square scaled from subnormal to near realmax
for s = [2^-1060, 1e-300, 1e-155, 1, 1e155, 1e300, 2^1023]
  for h = [true false]
    W = wrapcount(Vc * s, Fc, [0.5 0.5 0.5; 0.1 0.8 0.3; 1.5 0.5 0.5; -0.9 -0.9 -0.9] * s, 'Hierarchical', h);
    assert(W, [4 * pi; 4 * pi; 0; 0], 1e-9);
  end
  W = wrapcount(Vs * s, Fs, [0.5 0.5; 0.2 0.9; 1.5 0.5] * s);
  assert(W, [-2 * pi; -2 * pi; 0], 1e-9);
end

%% a scanned surface: the tree agrees with the direct kernel on thousands of points
here = fileparts(mfilename('fullpath'));
[Vb, Fb] = read_off(fullfile(here, '..', '..', 'data', 'bunny.off'));
rand('seed', 3);
lo = min(Vb); hi = max(Vb);
Ob = lo - 0.1 * (hi - lo) + rand(5000, 3) .* (1.2 * (hi - lo));
Wt = wrapcount(Vb, Fb, Ob);
Wd = wrapcount(Vb, Fb, Ob, 'Hierarchical', false);
assert(all(abs(Wt - Wd) <= 1e-9 * max(1, abs(Wd))));
inside = abs(Wd - 4 * pi) < 1e-6;
outside = abs(Wd) < 1e-6;
assert(all(inside | outside));
assert(sum(inside) > 100 && sum(outside) > 100);

%% every computing call prints exactly one timing line
out = evalc('W = wrapcount(Vb, Fb, Ob);');
assert(! isempty(regexp(out, '^Elapsed time is [-+.0-9e]+ seconds\n$', 'once')), out);
t = sscanf(out, 'Elapsed time is %g seconds');
assert(t >= 0 && t < 60);
out = evalc('W = wrapcount(Vs, Fs, Os);');
assert(! isempty(regexp(out, '^Elapsed time is [-+.0-9e]+ seconds\n$', 'once')), out);

disp('wrapcount_test: all passed');
