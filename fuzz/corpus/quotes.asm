;@"" err ""
;@ab"cd "x"12 "a b"  
