#!/usr/bin/perl
# The build compiles each library's and test program's sources in batches, each
# batch as one unit that includes them one after another (cmake's unity build).
# There a helper that one source keeps to itself, in an unnamed namespace or
# static, is seen by every source after it in the batch: a second helper of the
# same name either fails to compile or, worse, is quietly chosen in place of
# the other where its parameters fit a call better. So such a name is used by
# one source of a target only (batches change as sources come and go).
#
# Reads the batches of the build folder given (CMakeFiles/<target>.dir/Unity/
# *.cxx) and lists every such name defined at the top of two sources of one
# target; exits 1 when there is one. The sources' own style is assumed: the
# contents of a namespace are not indented, and an unnamed namespace ends with
# "}  // namespace".
use strict;
use warnings;
use File::Find;

my $build = shift or die "usage: unity-name-check.pl BUILD_FOLDER\n";
my %batches;    # target folder => [sources]
find(sub {
  return unless /^unity_\d+_cxx\.cxx$/ && $File::Find::dir =~ m{/CMakeFiles/([^/]+)\.dir/Unity$};
  my $target = $1;
  open(my $f, '<', $_) or die "$File::Find::name: $!\n";
  while (<$f>) { push @{$batches{$target}}, $1 if /^#include "([^"]+)"/; }
}, $build);

my $type = qr/^(?:struct|class|enum(?:\s+class)?)\s+(\w+)\s*(?:final\s*)?(?:[:{]|$)/;
my $value = qr/^(?:static\s+)?(?:inline\s+)?(?:constexpr|const)\s+[\w:<>,*&\s]+?\b(\w+)\s*(?:=|\{|\[)/;
my $function = qr/^(?:(?:static|inline|constexpr)\s+|\[\[[^\]]*\]\]\s*)*[\w:<>,*&\s]+?[\s*&](\w+)\s*\(/;
my $found = 0;
for my $target (sort keys %batches) {
  my %where;    # name => {source => line}
  for my $source (@{$batches{$target}}) {
    next if $source =~ m{/CMakeFiles/|_autogen/};
    open(my $f, '<', $source) or die "$source: $!\n";
    my $unnamed = 0;
    while (my $line = <$f>) {
      if ($line =~ /^namespace\s*\{/) { $unnamed = 1; next; }
      if ($unnamed && $line =~ m{^\}\s*//\s*namespace\s*$}) { $unnamed = 0; next; }
      next unless $unnamed || $line =~ /^static\s/;
      # A type alias or using-declaration may stand in several sources alike.
      next if $line =~ m{^[\s/#\}]} || $line =~ /^(?:template|typedef|extern|return|using)\b/;
      for my $rx ($type, $value, $function) {
        if ($line =~ $rx) {
          $where{$1}{$source} //= "$.: " . substr($line =~ s/\s+$//r, 0, 100);
          last;
        }
      }
    }
  }
  for my $name (sort keys %where) {
    my @sources = sort keys %{$where{$name}};
    next if @sources < 2;
    $found++;
    print "$target: \"$name\" is defined file-local in " . scalar(@sources) . " sources:\n";
    print "  $_:$where{$name}{$_}\n" for @sources;
  }
}
exit($found ? 1 : 0);
