) ; c
"multi
line" 1e999 -.5 9223372036854775807 12abc ; x
