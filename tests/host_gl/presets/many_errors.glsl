#version 330
#include "common.inc"
#if defined(FRAGMENT)
// Each line names a value that is declared nowhere: the compiler says so once a line, in a log
// far longer than a line of text.
void main() {
  float sum = 0.0;
  sum += undeclared_value_01;
  sum += undeclared_value_02;
  sum += undeclared_value_03;
  sum += undeclared_value_04;
  sum += undeclared_value_05;
  sum += undeclared_value_06;
  sum += undeclared_value_07;
  sum += undeclared_value_08;
  sum += undeclared_value_09;
  sum += undeclared_value_10;
  sum += undeclared_value_11;
  sum += undeclared_value_12;
  sum += undeclared_value_13;
  sum += undeclared_value_14;
  sum += undeclared_value_15;
  sum += undeclared_value_16;
  sum += undeclared_value_17;
  sum += undeclared_value_18;
  sum += undeclared_value_19;
  sum += undeclared_value_20;
  sum += undeclared_value_21;
  sum += undeclared_value_22;
  sum += undeclared_value_23;
  sum += undeclared_value_24;
  FragColor = vec4(sum);
}
#endif
